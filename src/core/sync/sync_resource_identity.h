#pragma once

#include "core/utils/json.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// Folds the words that name a record kind onto the plural resource names of
// local_entities, and tells which payload keys carry a record's business uuid
// (its own UUID) per resource. Keeps no state.
class SyncResourceIdentity {
public:
    // Trimmed and lower-cased, then the canonical resource ("pos" → "sales",
    // "produits" → "products"); a word it does not know comes back trimmed and
    // lower-cased ("payments", "stocks", "expenses").
    static QString normalizeResource(const QString& word);

    // The keys searched, in order, for the resource in any accepted form;
    // `entity_uuid`, `uuid` for a resource without a list of its own.
    static const std::vector<std::string>& businessUuidKeys(const QString& resource);

    // The first non-empty business uuid of a pulled change, trimmed but in its
    // own letter case. Each key is read from the change first; a non-null value
    // there, even a blank one, hides the payload's value under that key.
    static std::optional<QString> extractBusinessUuid(const QString& resource, const Json& change,
                                                      const Json& payload);

    // Whether a stored row (its `entity_uuid` column and decoded payload) holds
    // that business uuid, compared trimmed and without regard to letter case.
    // Always false for a blank business uuid.
    static bool localPayloadMatchesBusinessUuid(const QString& businessUuid, const std::optional<QString>& entityUuid,
                                                const Json& payload, const QString& resource);
};
