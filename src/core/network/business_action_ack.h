#pragma once

#include "core/utils/json.h"

#include <QString>

#include <optional>

// The server's confirmation that a business action (an expense validated or
// cancelled, a sale cancelled) was applied to the record the caller meant.
// Made only by fromResponse; holding one means the check passed.
class BusinessActionAck {
public:
    // `body` is a decoded 2xx answer; `expectedServerId` 0 or less when the
    // caller has none. Throws std::runtime_error with a French message when
    // `ack` is missing, names another operation (letter case counts), is not
    // "applied", has no positive server id, or names another record.
    static BusinessActionAck fromResponse(const Json& body, const QString& operation, qint64 expectedServerId);

    const QString& operation() const { return m_operation; }
    const QString& status() const { return m_status; }
    qint64 serverId() const { return m_serverId; }
    const QString& entityType() const { return m_entityType; }
    const std::optional<QString>& entityUuid() const { return m_entityUuid; }
    const Json& impact() const { return m_impact; }

private:
    BusinessActionAck() = default;

    QString m_operation;
    QString m_status;
    qint64 m_serverId = 0;
    QString m_entityType;
    std::optional<QString> m_entityUuid;
    Json m_impact = Json::object();
};
