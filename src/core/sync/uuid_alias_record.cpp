/*
 * Reduces stored rows to comparable records, picks one canonical UUID per group of duplicates and
 * rewrites references from the other UUIDs to it. UUID texts are trimmed and lower-cased both when
 * the alias map is built and when a field is looked up in it, so the two sides meet whatever case
 * the payload used. The rewriting helpers report whether they changed anything, which lets nested
 * rewrites pass that answer outward.
 */
#include "core/sync/uuid_alias_record.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <algorithm>

namespace {

// Has static lifetime because valueOf returns a reference to it for a missing key; a temporary
// would dangle.
const Json kNull;

const Json& valueOf(const Json& payload, const char* key)
{
    const auto it = payload.find(key);
    return it == payload.end() ? kNull : *it;
}

std::optional<std::int64_t> integerIdOf(const Json& value)
{
    return value.is_null() ? std::nullopt : safeIntNullable(value);
}

qint64 millisOf(const std::optional<QDateTime>& moment)
{
    return moment ? moment->toMSecsSinceEpoch() : 0;
}

} // namespace

QString UuidAliasRecord::lowerText(const Json& value)
{
    if (value.is_null() || value.is_object() || value.is_array())
        return {};
    return toQt(valueText(value)).trimmed().toLower();
}

UuidAliasRecord UuidAliasRecord::of(QString uuid, QString businessKey, const Json& payload, const Json& rowServerId,
                                    const Json& rowEntityUuid, const Json& rowUpdatedAt)
{
    UuidAliasRecord record;
    record.uuid = std::move(uuid);
    record.businessKey = std::move(businessKey);
    const auto payloadId = integerIdOf(valueOf(payload, "id"));
    const auto columnId = integerIdOf(rowServerId);
    // The two ids prefer opposite sources: with 12 in the column and 7 in the payload, serverId is
    // 12 and id is 7. When one source is missing, both take the other.
    record.serverId = columnId ? columnId : payloadId;
    record.id = payloadId ? *payloadId : columnId.value_or(0);
    const Json* client = firstNonNull(payload, {"client_uuid", "clientUuid"});
    record.clientUuid = client ? lowerText(*client) : QString();
    record.entityUuid = lowerText(rowEntityUuid.is_null() ? valueOf(payload, "entity_uuid") : rowEntityUuid);
    const Json* updated = firstNonNull(payload, {"updated_at"});
    const Json& updatedAt = updated ? *updated : rowUpdatedAt;
    if (!updatedAt.is_null() && !updatedAt.is_object() && !updatedAt.is_array())
        record.updatedAt = SyncTime::safeParseUtc(toQt(valueText(updatedAt)));
    return record;
}

bool UuidAliasRecord::hasServerIdentity() const
{
    return serverId.value_or(0) > 0 || id > 0;
}

bool UuidAliasRecord::before(const UuidAliasRecord& a, const UuidAliasRecord& b)
{
    if (a.hasServerIdentity() != b.hasServerIdentity())
        return a.hasServerIdentity();
    const qint64 aMillis = millisOf(a.updatedAt);
    const qint64 bMillis = millisOf(b.updatedAt);
    if (aMillis != bMillis)
        return aMillis > bMillis;
    return a.uuid < b.uuid;
}

UuidAliasRecord::AliasMap UuidAliasRecord::aliasMapOf(const std::vector<UuidAliasRecord>& records,
                                                      const std::function<bool(const QString&)>& accepts)
{
    std::vector<QString> keys;
    // The hash has no stable order, so `keys` remembers first appearance; that order decides which
    // group's entry survives when two groups share an alias.
    QHash<QString, std::vector<UuidAliasRecord>> groups;
    for (const UuidAliasRecord& record : records) {
        auto& group = groups[record.businessKey];
        if (group.empty())
            keys.push_back(record.businessKey);
        group.push_back(record);
    }
    AliasMap aliases;
    for (const QString& key : keys) {
        auto& group = groups[key];
        if (group.size() < 2)
            continue;
        // Stable, so records equal in all three criteria keep their input order and the choice of
        // the canonical one is repeatable.
        std::stable_sort(group.begin(), group.end(), before);
        const QString canonical = group.front().uuid.trimmed().toLower();
        for (auto it = group.begin() + 1; it != group.end(); ++it) {
            for (const QString* alias : {&it->uuid, &it->clientUuid, &it->entityUuid}) {
                const QString text = alias->trimmed().toLower();
                // An empty alias would catch blank reference fields, and one equal to the
                // canonical UUID would map onto itself.
                if (!text.isEmpty() && !canonical.isEmpty() && text != canonical && accepts(text))
                    aliases.insert(text, canonical);
            }
        }
    }
    return aliases;
}

bool UuidAliasRecord::rewriteField(Json& payload, const char* key, const AliasMap& aliases)
{
    const auto it = payload.find(key);
    if (it == payload.end())
        return false;
    const QString current = lowerText(*it);
    const auto found = aliases.constFind(current);
    // Returning false for a value already canonical keeps callers from treating an unchanged
    // payload as changed.
    if (current.isEmpty() || found == aliases.constEnd() || *found == current)
        return false;
    *it = toStd(*found);
    return true;
}

bool UuidAliasRecord::rewriteNested(Json& payload, const char* key, const PayloadRewrite& rewrite)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_object())
        return false;
    // The callback works on a copy, so one that reports false or throws leaves the payload as it
    // was.
    Json copy = *it;
    if (!rewrite(copy))
        return false;
    *it = std::move(copy);
    return true;
}

bool UuidAliasRecord::rewriteListElements(Json& payload, const char* key, const PayloadRewrite& rewrite)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_array())
        return false;
    Json list = Json::array();
    bool changed = false;
    for (const Json& element : *it) {
        Json copy = element;
        if (copy.is_object() && rewrite(copy)) {
            changed = true;
            list.push_back(std::move(copy));
        } else {
            list.push_back(element);
        }
    }
    if (changed)
        *it = std::move(list);
    return changed;
}
