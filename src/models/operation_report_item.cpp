/*
 * Maps one report line between its JSON forms and a flat record, and classifies it by type and
 * nature. Reading accepts several English and French spellings per field, in order of preference.
 * Writing uses the first spelling of each, so a written line reads back through the preferred
 * keys. The classification tests work on the stored codes and ignore letter case.
 */
#include "models/operation_report_item.h"

#include "models/operation_report.h"
#include "models/record_readers.h"

#include <QString>

namespace {

bool upperIs(const std::string& value, const char* code)
{
    // Only `value` is put in upper case, so `code` must already be. Blanks are not trimmed:
    // "vente" matches "VENTE", but "vente " does not.
    return QString::fromStdString(value).toUpper() == QLatin1String(code);
}

} // namespace

OperationReportItem OperationReportItem::fromJson(const Json& map)
{
    OperationReportItem item;
    // A record without a UUID is identified by the text form of its `id`.
    item.uuid = report_values::text(map, {"uuid", "entity_uuid", "id"}, "");
    item.type = report_values::text(map, {"type"}, "OPERATION");
    item.group = report_values::text(map, {"group"}, "operation");
    item.nature = report_values::text(map, {"nature"}, "");
    item.date = report_values::text(map, {"date", "created_at"}, "");
    item.reference = report_values::optionalText(map, {"reference"});
    // The fallback keys overlap with those of other fields: a map holding only `motif` "Loyer"
    // gets "Loyer" as both label and description, and one holding only `reference` shows that
    // reference as its label.
    item.label = report_values::text(map, {"label", "libelle", "motif", "reference"}, "Operation");
    item.description = report_values::optionalText(map, {"description", "observation", "motif"});
    // The key is chosen before the value is converted, so an unreadable `amount` gives nothing
    // even if `montant` holds a good number. An unset amount stays distinct from an amount of 0.
    item.amount = report_values::toDoubleNullable(report_values::firstValue(map, {"amount", "montant", "total"}));
    item.paidAmount = report_values::toDoubleNullable(report_values::firstValue(map, {"paid_amount", "montant_paye"}));
    item.dueAmount = report_values::toDoubleNullable(report_values::firstValue(map, {"due_amount", "reste_a_payer"}));
    item.quantity = report_values::toDoubleNullable(report_values::firstValue(map, {"quantity", "quantite"}));
    item.status = report_values::optionalText(map, {"status", "statut"});
    item.clientName = report_values::optionalText(map, {"client_name", "clientNom"});
    item.caisseName = report_values::optionalText(map, {"caisse_name", "caisse_nom", "caisseNom"});
    item.categoryName = report_values::optionalText(map, {"category_name", "categorie_nom", "categorieNom"});
    item.productName = report_values::optionalText(map, {"product_name", "produit_nom", "produitNom"});
    item.beneficiary = report_values::optionalText(map, {"beneficiary", "beneficiaire"});
    item.syncStatus = report_values::optionalText(map, {"sync_status", "syncStatus"});
    item.sourceType = report_values::optionalText(map, {"source_type", "sourceType"});
    item.sourceId = report_values::toIntNullable(report_values::firstValue(map, {"source_id", "sourceId"}));
    return item;
}

Json OperationReportItem::toJson() const
{
    // Required texts are written even when empty, and an amount of 0 is written too; only unset
    // optional fields drop out. A key renamed here must stay among those `fromJson` reads for the
    // same field.
    return withoutNulls(Json{{"uuid", uuid},
                             {"type", type},
                             {"group", group},
                             {"nature", nature},
                             {"date", date},
                             {"reference", orNull(reference)},
                             {"label", label},
                             {"description", orNull(description)},
                             {"amount", orNull(amount)},
                             {"paid_amount", orNull(paidAmount)},
                             {"due_amount", orNull(dueAmount)},
                             {"quantity", orNull(quantity)},
                             {"status", orNull(status)},
                             {"client_name", orNull(clientName)},
                             {"caisse_name", orNull(caisseName)},
                             {"category_name", orNull(categoryName)},
                             {"product_name", orNull(productName)},
                             {"beneficiary", orNull(beneficiary)},
                             {"sync_status", orNull(syncStatus)},
                             {"source_type", orNull(sourceType)},
                             {"source_id", orNull(sourceId)}});
}

bool OperationReportItem::isSale() const
{
    // The default type "OPERATION" matches none of the three type tests.
    return upperIs(type, OperationReportType::kVente);
}

bool OperationReportItem::isPayment() const
{
    return upperIs(type, OperationReportType::kPaiement);
}

bool OperationReportItem::isExpense() const
{
    return upperIs(type, OperationReportType::kDepense);
}

bool OperationReportItem::isSortie() const
{
    // Looks at `nature`, not `type`, so a line can be both an expense and a "SORTIE".
    return upperIs(nature, "SORTIE");
}
