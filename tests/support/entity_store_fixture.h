#pragma once

#include "support/local_database_fixture.h"

#include <optional>
#include <string>

// A LocalDatabaseTest that writes entity rows directly, so tests of the readers
// and of identity do not depend on the writers under test.
class EntityStoreTest : public LocalDatabaseTest {
public:
    struct Row {
        std::string id;
        std::string resource;
        std::string payload = "{}";
        std::string status = "pending";
        std::optional<std::string> entityUuid;
        std::optional<std::string> serverId;
        std::string createdAt = "2024-01-01T00:00:00.000Z";
    };

    static void putRow(const Row& row)
    {
        exec("INSERT INTO local_entities (id, resource, payload, server_id, entity_uuid, tenant_id, device_id, "
             "sync_version, sync_status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, '', '', 1, ?, ?, ?)",
             sqlArgs(row.id, row.resource, row.payload, row.serverId ? Json(*row.serverId) : Json(nullptr),
                     row.entityUuid ? Json(*row.entityUuid) : Json(nullptr), row.status, row.createdAt,
                     row.createdAt));
    }

    // The stored row with that id, every column; null when none.
    static Json storedRow(const std::string& id)
    {
        const auto found = rows("SELECT * FROM local_entities WHERE id = ?", sqlArgs(id));
        return found.empty() ? Json(nullptr) : found.front();
    }

    static qint64 count(const char* table)
    {
        return integer(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
    }
};
