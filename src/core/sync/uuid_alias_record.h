#pragma once

#include "core/utils/json.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One stored record that an alias repair groups with its duplicates, and what
// the client, cash-register and product repairs share: the canonical order,
// the alias map of the groups and the rewriting of reference fields.
struct UuidAliasRecord {
    // Alias UUID to the canonical UUID of its group, both trimmed and lower-case.
    using AliasMap = QHash<QString, QString>;
    // Changes a payload in place; true when it changed anything.
    using PayloadRewrite = std::function<bool(Json& payload)>;

    QString uuid;
    QString businessKey;
    std::optional<std::int64_t> serverId;
    std::int64_t id = 0;
    QString clientUuid;
    QString entityUuid;
    std::optional<QDateTime> updatedAt;

    // The record of a stored row: `uuid` and `businessKey` as the caller found
    // them, the rest read from the payload and the row's columns.
    static UuidAliasRecord of(QString uuid, QString businessKey, const Json& payload, const Json& rowServerId,
                              const Json& rowEntityUuid, const Json& rowUpdatedAt);

    // Whether the server numbered the record (a server id or payload id above 0).
    bool hasServerIdentity() const;

    // The canonical order: a record the server numbered first, then the later
    // `updatedAt` (none counts as the epoch), then the smaller `uuid`.
    static bool before(const UuidAliasRecord& a, const UuidAliasRecord& b);

    // Groups the records by business key (in the order each key first
    // appears); in every group of two or more the first record by the canonical
    // order is canonical, and every other record's `uuid`, `clientUuid` and
    // `entityUuid` that `accepts` and that differs from it maps onto it. A later
    // entry for the same alias replaces an earlier one.
    static AliasMap aliasMapOf(const std::vector<UuidAliasRecord>& records,
                               const std::function<bool(const QString&)>& accepts);

    // A scalar value as trimmed, lower-case text; "" for null, maps and lists.
    static QString lowerText(const Json& value);
    // Replaces the value under `key` by its canonical UUID when it is an alias.
    static bool rewriteField(Json& payload, const char* key, const AliasMap& aliases);
    // Rewrites a copy of the map under `key`; the copy replaces it when changed.
    static bool rewriteNested(Json& payload, const char* key, const PayloadRewrite& rewrite);
    // Rewrites copies of the map elements of the list under `key`, others kept
    // in place; the new list replaces it when an element changed.
    static bool rewriteListElements(Json& payload, const char* key, const PayloadRewrite& rewrite);
};
