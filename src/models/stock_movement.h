#pragma once

#include "core/utils/interned_text.h"
#include "core/utils/json.h"
#include "core/utils/optional_text.h"
#include "models/produit.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>

// One movement of stock of one product. The reader settles on a single product
// key (the canonical product UUID) from the several ways payloads name the
// product, and logs every anomaly it meets on the way.
struct StockMovement {
    std::int64_t id = 0;
    std::optional<QDateTime> dateMouvement;
    // Kept only when it carries a valid product UUID.
    std::optional<Produit> produit;
    // Above 0 when present.
    std::optional<std::int64_t> produitId;
    // Canonical lower-case product UUID, or "". Held once per product: a
    // year of movements names a few thousand products a million times.
    InternedText productKeyCandidate;
    // productKeyCandidate again, or nothing when that is empty.
    std::optional<InternedText> productUuidResolved;
    // One of a handful of kinds, held once for the program.
    InternedText type;
    double quantite = 0;
    double stockAvant = 0;
    double stockApres = 0;
    // Copies of a movement share these texts.
    OptionalText reference;
    OptionalText motif;
    // As received: neither trimmed nor lower-cased.
    OptionalText mouvementUuid;

    // Always yields a movement for bad UUIDs and numbers; throws RecordError
    // only when an embedded product's `code` or `nom` is not a text.
    static StockMovement fromJson(const Json& map);
    // Every key, nulls included; the product goes under `produit` (the
    // embedded product or its id), `produit_id` and `product_id`, and its
    // UUID under the two resolved keys, never under `produit_uuid`.
    Json toJson() const;
};

// Lets the JSON encoder take a StockMovement (or a list of them) directly, as toJson() writes it.
void to_json(Json& json, const StockMovement& movement);
