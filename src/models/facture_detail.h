#pragma once

#include "core/utils/json.h"
#include "models/facture_line.h"
#include "models/payment_transaction.h"

#include <cstdint>
#include <string>
#include <vector>

// One sale in full, for the sale detail, the A4 invoice and the payment card.
struct FactureDetail {
    std::int64_t id = 0;
    std::string numero;
    std::string dateFacture = "-";
    std::string statut = "-";
    std::string clientNom;
    std::string observation = "-";
    std::string sousTotal = "0.00";
    std::string remise = "0.00";
    std::string taxe = "0.00";
    std::string total = "0.00";
    std::string montantPaye = "0.00";
    std::string resteAPayer = "0.00";
    std::vector<FactureLine> lignes;
    std::vector<PaymentTransaction> paymentTransactions;

    // Throws RecordError when `lignes` or `payment_transactions` is present but
    // not a list, or when a line is not a map; transactions that are not maps are skipped.
    static FactureDetail fromJson(const Json& map);
};
