/*
 * Builds the full view of a sale: the fields shared with the list come from Facture, then the
 * remaining amounts, the lines and the payments are read. Facture's awaitingSend flag is not
 * carried over.
 */
#include "models/facture_detail.h"

#include "core/utils/value_text.h"
#include "core/values/record_error.h"
#include "models/facture.h"
#include "models/record_readers.h"

FactureDetail FactureDetail::fromJson(const Json& map)
{
    // The fields a list item shares with the detail are read the same way.
    const Facture summary = Facture::fromJson(map);
    FactureDetail d;
    d.id = summary.id;
    d.numero = summary.numero;
    d.dateFacture = summary.dateFacture;
    d.statut = summary.statut;
    d.clientNom = summary.clientNom;
    d.total = summary.total;
    d.montantPaye = summary.montantPaye;
    d.resteAPayer = summary.resteAPayer;
    d.observation = summary.observation.value_or("-");
    d.sousTotal = textOr(map, {"sous_total"}, "0.00");
    d.remise = textOr(map, {"remise"}, "0.00");
    d.taxe = textOr(map, {"taxe"}, "0.00");

    // Strict on purpose of completeness: a malformed line fails the whole read, so a sale is not
    // returned with some lines missing.
    for (const Json& line : requiredMapList(map, "lignes", "FactureDetail.lignes"))
        d.lignes.push_back(FactureLine::fromJson(line));

    const Json& transactions = recordField(map, "payment_transactions");
    if (!transactions.is_null() && !transactions.is_array())
        throw RecordError("FactureDetail.payment_transactions: expected a list");
    // A null value passes the check above and is iterated as an empty list.
    for (const Json& transaction : transactions) {
        if (transaction.is_object())
            d.paymentTransactions.push_back(PaymentTransaction::fromJson(transaction));
    }
    return d;
}
