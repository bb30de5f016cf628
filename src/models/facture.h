#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <optional>
#include <string>

// One sale as listed in the sales history; amounts are decimal texts shown as received.
struct Facture {
    std::int64_t id = 0;
    std::string numero;
    std::string dateFacture = "-";
    std::string statut = "-";
    std::string total = "0.00";
    std::string montantPaye = "0.00";
    std::string resteAPayer = "0.00";
    std::string clientNom;
    std::optional<std::string> observation;
    // A sale of this device that the server does not hold yet; a sale listed
    // by the server is held there.
    bool awaitingSend = false;

    // Never throws. A sale without a client map is shown as "Client occasionnel".
    static Facture fromJson(const Json& map);
    // A stored sale payload that no figure counts: `statut` "ANNULEE" in any
    // letter case, or a non-blank `deleted_at` (else `deletedAt`).
    static bool isCancelledPayload(const Json& payload);
};
