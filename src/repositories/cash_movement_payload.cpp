/*
 * Tests a movement's JSON for deletion and for a local expense orphan, both through one helper
 * that reads the first non-null of several key spellings as trimmed text.
 */
#include "repositories/cash_movement_payload.h"

#include "core/utils/value_text.h"

#include <QString>

namespace {

QString trimmedText(const Json& payload, std::initializer_list<const char*> keys)
{
    const Json* value = firstNonNull(payload, keys);
    return value != nullptr ? toQt(valueText(*value)).trimmed() : QString();
}

} // namespace

bool CashMovementPayload::isDeleted(const Json& payload)
{
    return payload.is_object() && !trimmedText(payload, {"deleted_at", "deletedAt"}).isEmpty();
}

bool CashMovementPayload::isLocalDepenseOrphan(const Json& payload)
{
    if (!payload.is_object())
        return false;
    if (trimmedText(payload, {"source_type", "sourceType"}).toLower() != QLatin1String("depense"))
        return false;
    // A source_id of " 0 " trims to "0" and counts as an orphan; "12" does not.
    const QString sourceId = trimmedText(payload, {"source_id", "sourceId"});
    return sourceId.isEmpty() || sourceId == QLatin1String("0");
}
