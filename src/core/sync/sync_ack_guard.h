#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A pushed item counts as sent only when the server's answer names the very
// record sent: same record UUID, a positive server id, a success status and,
// where the answer gives them, the same sync id and type. This reads the
// acknowledgement-like objects wherever the server may put them (`mappings`,
// `data`, `item`, `items`, `results`, `synced`) and picks the matches.
class SyncAckGuard {
public:
    SyncAckGuard() = delete;

    // The acknowledgements of one pushed item, each {client_uuid, entity_uuid,
    // server_id, sync_id, type, status: "acknowledged"}; empty when any of the
    // three keys is blank.
    static std::vector<Json> matchingExplicitAcksForItem(const Json& body, const QString& type,
                                                         const QString& entityUuid, const QString& syncId);
    // Every candidate of the answer, without the internal mapping mark.
    static std::vector<Json> explicitEntityAcksFromBody(const Json& body);

    // The singular type of a type word of the answer; other words trimmed and lower-cased.
    static QString normalizeType(const std::optional<QString>& word);
    static QStringList uuidKeysForType(const std::optional<QString>& type);
    static std::optional<QString> extractEntityUuid(const Json& map, const QString& type);
    static std::optional<qint64> extractServerId(const Json& map);
    static std::optional<QString> extractSyncId(const Json& map);

    static std::vector<Json> _ackCandidates(const Json& body);
    static bool _isSuccess(const Json& candidate, bool isMapping);
};
