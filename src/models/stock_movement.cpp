/*
 * Reads stock movements from payloads that may name the product by id, by UUID or by an embedded
 * product, and writes them back under a fixed set of keys. fromJson first gathers the candidates,
 * normalised so that they compare with ==, then corrects the resolved UUID against the explicit
 * one and the movement's own, and last picks the product key. UUID conflicts are logged through
 * MovementDiagnostics and do not stop the read. The order matters: the embedded product must be
 * settled before the explicit UUID is extracted, and both corrections must precede the choice of
 * key.
 */
#include "models/stock_movement.h"

#include "core/logging/sync_file_logger.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/log_sanitizer.h"
#include "core/values/sync_time.h"
#include "models/record_readers.h"

#include <initializer_list>

namespace {

// Trimmed, lower-cased text form of the first non-null key, or "".
std::string comparisonUuid(const Json& map, std::initializer_list<const char*> keys)
{
    // Validity is not checked, as the result serves only for comparison and log entries; the lower
    // case matches what canonicalUuidOrEmpty yields.
    return lowerText(trimmedText(textOr(map, keys)));
}

std::optional<std::int64_t> extractProductId(const Json& map)
{
    // The first key that gives an id above 0 wins, not the first present: with {"produit": {"id":
    // 0}, "produit_id": 7} the 0 is passed over and 7 is returned.
    for (const char* key : {"produit", "produit_id", "product_id", "server_id"}) {
        const Json& value = recordField(map, key);
        if (value.is_null())
            continue;
        const Json& id = value.is_object() ? recordField(value, "id") : value;
        const auto parsed = safeIntNullable(id);
        if (parsed && *parsed > 0)
            return parsed;
    }
    return std::nullopt;
}

// The first of `produit_uuid` and `product_uuid` that is a valid UUID (an
// invalid one falls through), else the embedded product's UUID.
std::string extractExplicitUuid(const Json& map, const std::optional<Produit>& produit)
{
    for (const char* key : {"produit_uuid", "product_uuid"}) {
        const Json& value = recordField(map, key);
        if (value.is_null())
            continue;
        if (std::string uuid = canonicalUuidOrEmpty(valueText(value)); !uuid.empty())
            return uuid;
    }
    return produit ? canonicalUuidOrEmpty(produit->produitUuid()) : std::string();
}

// Holds a reference to the payload, not a copy, so an instance must not outlive the map given to
// fromJson.
class MovementDiagnostics {
public:
    MovementDiagnostics(const Json& payload, std::int64_t movementId)
        : m_payload(payload)
        , m_movementId(movementId)
    {
    }

    void log(const char* event, const Json& details) const
    {
        Json record = {{"event", event}, {"source", "StockMovement.fromJson"}, {"movement_id", m_movementId}};
        // Details with a key already in the record replace its value; the sample and timestamp are
        // set afterwards, so details cannot replace those.
        record.update(details);
        // The sample is outside input: credentials in it must not reach the log file.
        record["payload_sample"] = LogSanitizer::sanitizeForLog(m_payload);
        record["timestamp"] = toStd(SyncTime::nowLocalIso());
        SyncFileLogger::logFailure(record);
    }

private:
    const Json& m_payload;
    std::int64_t m_movementId;
};

} // namespace

StockMovement StockMovement::fromJson(const Json& map)
{
    StockMovement movement;
    movement.id = safeInt(recordField(map, "id"));
    const MovementDiagnostics diagnostics(map, movement.id);

    if (const Json& embedded = recordField(map, "produit"); embedded.is_object()) {
        Produit produit = Produit::fromJson(embedded);
        if (!produit.produitUuid().empty())
            movement.produit = std::move(produit);
    }
    // Reads the raw map, not movement.produit, so the id of an embedded product dropped for
    // lacking a UUID still counts.
    movement.produitId = extractProductId(map);

    const std::string explicitUuid = extractExplicitUuid(map, movement.produit);
    const std::string movementUuid = comparisonUuid(map, {"mouvement_uuid", "mouvementUuid", "uuid"});
    const std::string entityUuid = comparisonUuid(map, {"entity_uuid", "entityUuid"});
    // Unlike the explicit UUID above, an invalid `produit_uuid` does not fall through here.
    const std::string explicitField = canonicalUuidOrEmpty(textOr(map, {"produit_uuid", "product_uuid"}));
    std::string resolved = canonicalUuidOrEmpty(textOr(map, {"product_uuid_resolved", "produit_uuid_resolved", "productUuidResolved"}));

    // When both are valid and differ, the explicit field wins: resolved A with field B logs the
    // conflict and goes on with B. A missing field is no conflict and leaves resolved as it is.
    if (!resolved.empty() && !explicitField.empty() && resolved != explicitField) {
        diagnostics.log("CORRUPTED_PRODUCT_UUID",
                        {{"movement_uuid", movementUuid}, {"resolved_uuid", resolved}, {"expected_uuid", explicitField}});
        resolved = explicitField;
    }
    // An earlier pass that wrote the movement's own UUID as its product's.
    if (!resolved.empty() && (resolved == movementUuid || resolved == entityUuid)) {
        diagnostics.log("INVALID_MOVEMENT_PRODUCT_UUID",
                        {{"movement_uuid", movementUuid}, {"entity_uuid", entityUuid}, {"invalid_resolved_uuid", resolved}});
        // With no valid explicit field this empties resolved, and the key must then come from the
        // embedded product or stay empty.
        resolved = explicitField;
    }

    // explicitUuid also covers the embedded product, so it can be set while explicitField is
    // empty. With resolved A and only an embedded product B, the first check above is skipped, the
    // key becomes B and the last check below logs the mismatch.
    movement.productKeyCandidate = !explicitUuid.empty() ? explicitUuid : resolved;
    if (!movement.productKeyCandidate.empty())
        movement.productUuidResolved = movement.productKeyCandidate;
    else
        diagnostics.log("MISSING_CANONICAL_PRODUCT_UUID",
                        {{"product_id", movement.produitId ? std::to_string(*movement.produitId) : std::string()}});
    if (!resolved.empty() && !explicitUuid.empty() && resolved != explicitUuid)
        diagnostics.log("INCONSISTENT_MOVEMENT_PRODUCT_UUID", {{"explicit_uuid", explicitUuid}, {"resolved_uuid", resolved}});

    movement.dateMouvement = recordDateTime(map, "date_mouvement");
    movement.type = textOr(map, {"type"});
    movement.quantite = safeDouble(recordField(map, "quantite"));
    movement.stockAvant = safeDouble(recordField(map, "stock_avant"));
    movement.stockApres = safeDouble(recordField(map, "stock_apres"));
    movement.reference = optionalText(map, {"reference"});
    movement.motif = optionalText(map, {"motif"});
    // Read again from the map because movementUuid above was altered for comparison.
    movement.mouvementUuid = optionalText(map, {"mouvement_uuid", "mouvementUuid", "uuid"});
    return movement;
}

Json StockMovement::toJson() const
{
    // The embedded product's id stands in when no id was read. It may be 0, which extractProductId
    // skips, so reading the output back again gives no id.
    Json productId = orNull(produitId);
    if (productId.is_null() && produit)
        productId = produit->id();
    return {
        {"id", id},
        {"date_mouvement", dateTimeJson(dateMouvement)},
        {"produit", produit ? produit->toJson() : orNull(produitId)},
        {"produit_id", productId},
        {"product_id", productId},
        {"product_uuid_resolved", orNull(productUuidResolved)},
        {"produit_uuid_resolved", orNull(productUuidResolved)},
        {"type", type},
        {"quantite", quantite},
        {"stock_avant", stockAvant},
        {"stock_apres", stockApres},
        {"reference", reference},
        {"motif", motif},
        {"mouvement_uuid", mouvementUuid},
    };
}

void to_json(Json& json, const StockMovement& movement)
{
    json = movement.toJson();
}
