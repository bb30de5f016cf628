/*
 * Lets a test put queue and acknowledgement rows straight into the database, run one operation,
 * and read the rows back as Json. The fixed default times keep rows equal in age unless a test
 * sets them apart.
 */
#pragma once

#include "core/values/sync_time.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"

#include <optional>
#include <string>

// An EntityStoreTest on a fake clock that also writes queue and acknowledgement
// rows directly, so tests of one queue operation do not depend on the others.
class SyncQueueTest : public EntityStoreTest {
public:
    // The defaults describe a pending sale creation without dependency, error or planned time, so
    // a test sets an id and just the fields it is about.
    struct QueueRow {
        std::string id;
        std::string type = "sale";
        std::string action = "create";
        std::string localId = "local-1";
        std::optional<std::string> entityUuid;
        std::string payload = "{}";
        std::string status = "pending";
        int priority = 0;
        std::string createdAt = "2026-01-01T00:00:00.000Z";
        std::string updatedAt = "2026-01-01T00:00:00.000Z";
        std::optional<std::string> availableAt;
        std::optional<std::string> lastError;
        int retries = 0;
        std::optional<std::string> dependsOn;
    };

    static Json optionalArg(const std::optional<std::string>& value)
    {
        // Keeps an absent value apart from an empty string: the first becomes null, the second
        // stays text.
        return value ? Json(*value) : Json(nullptr);
    }

    static void putQueueRow(const QueueRow& row)
    {
        // The arguments follow the column order. device_id is a literal and takes no argument, and
        // `retries` is passed twice to fill both retries and retry_count, so 16 columns take 15
        // arguments. A new column needs its place in all three lists.
        exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, device_id, status, retries, "
             "retry_count, priority, created_at, updated_at, available_at, last_error, depends_on) "
             "VALUES (?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             sqlArgs(row.id, row.type, row.action, row.localId, optionalArg(row.entityUuid), row.payload, row.status,
                     row.retries, row.retries, row.priority, row.createdAt, row.updatedAt,
                     optionalArg(row.availableAt), optionalArg(row.lastError), optionalArg(row.dependsOn)));
    }

    static void putAck(const std::string& syncId, const std::string& status, const std::string& type = "sale")
    {
        exec("INSERT INTO sync_ack (sync_id, type, status, created_at) VALUES (?, ?, ?, ?)",
             sqlArgs(syncId, type, status, "2026-01-01T00:00:00.000Z"));
    }

    // The stored queue row with that id, every column; null when none.
    static Json queueRow(const std::string& id)
    {
        // A null result lets a test check that a row was deleted without handling an empty list.
        const auto found = rows("SELECT * FROM sync_queue WHERE id = ?", sqlArgs(id));
        return found.empty() ? Json(nullptr) : found.front();
    }

    static Json ackRow(const std::string& syncId)
    {
        const auto found = rows("SELECT * FROM sync_ack WHERE sync_id = ?", sqlArgs(syncId));
        return found.empty() ? Json(nullptr) : found.front();
    }

    static Json storedPayload(const std::string& entityId)
    {
        // The payload column holds JSON as text, so it is read as a string and then parsed; tests
        // can compare fields whatever their order in the text.
        return Json::parse(storedRow(entityId).at("payload").get<std::string>());
    }

    // The fake clock's now in the queue's time form.
    static std::string nowText() { return toStd(SyncTime::nowUtcIso()); }

protected:
    // Built after the base class and destroyed before it, so the base constructor runs without
    // this clock.
    FakeClock m_clock;
};
