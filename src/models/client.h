#pragma once

#include "core/utils/json.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>

// One customer. A sale without a customer is shown as "Client occasionnel",
// which is a label, not a Client.
struct Client {
    std::int64_t id = 0;
    std::string nom;
    std::optional<std::string> telephone;
    std::optional<std::string> email;
    std::optional<std::string> adresse;
    bool actif = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    // As received: neither trimmed nor lower-cased. Never read from
    // `entity_uuid`; callers reading local rows put the row's UUID under `client_uuid`.
    std::optional<std::string> clientUuid;

    // Throws RecordError when `nom` is present but not a text.
    static Client fromJson(const Json& map);
    // Every key, nulls included, in a fixed order.
    Json toJson() const;
};
