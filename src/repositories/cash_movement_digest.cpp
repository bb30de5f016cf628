/*
 * Reduces one movement payload to what a register balance needs: whether it counts, its type and
 * amount, and the registers it names. The checks return early, so a hidden movement carries no
 * amount or register, and a transfer carries its two ends but no references. CashMovementSums
 * relies on that split, matching transfers by source and destination and other visible movements
 * by their references.
 */
#include "repositories/cash_movement_digest.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "repositories/cash_movement_payload.h"

#include <QString>

CashMovementDigest CashMovementDigest::of(const Json& payload, bool demo)
{
    CashMovementDigest digest;
    digest.demo = demo;
    if (!payload.is_object() || CashMovementPayload::isDeleted(payload) ||
        CashMovementPayload::isLocalDepenseOrphan(payload)) {
        digest.hidden = true;
        return digest;
    }
    const Json* type = firstNonNull(payload, {"type", "nature", "action"});
    digest.type = type != nullptr ? toStd(toQt(valueText(*type)).toUpper()) : std::string();
    const Json* amount = firstNonNull(payload, {"montant", "amount", "valeur"});
    digest.amount = amount != nullptr ? safeDouble(*amount) : 0.0;

    for (const char* sourceKey : CashMovementPayload::kTransferSourceKeys) {
        // Presence alone makes a transfer, even with a null value: a null source beside
        // destination 5 gives source "" and destination "5".
        if (!payload.contains(sourceKey))
            continue;
        for (const char* destinationKey : CashMovementPayload::kTransferDestinationKeys) {
            if (!payload.contains(destinationKey))
                continue;
            const Json& source = payload.at(sourceKey);
            const Json& destination = payload.at(destinationKey);
            digest.transfer = true;
            digest.source = source.is_null() ? std::string() : valueText(source);
            digest.destination = destination.is_null() ? std::string() : valueText(destination);
            return digest;
        }
    }
    for (const char* key : CashMovementPayload::kCaisseReferenceKeys) {
        const auto it = payload.find(key);
        if (it != payload.end() && !it->is_null())
            digest.references.push_back(valueText(*it));
    }
    return digest;
}
