/*
 * Gives database tests short static access to the LocalDatabase singleton and its stores, and
 * turns its coroutine calls into blocking ones through awaitTask. texts and integer build on rows,
 * so a failing query surfaces in the test that made it.
 */
#pragma once

#include "core/db/local_database.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

// A test on the process-wide LocalDatabase (recreated for every test) with the
// pause after a close shortened, plus blocking helpers for short statements.
class LocalDatabaseTest : public ::testing::Test {
public:
    // A derived fixture that overrides SetUp must call this one, or its closes keep the normal
    // pause.
    void SetUp() override { db().setCloseSettleDelayForTesting(std::chrono::milliseconds(0)); }

    static LocalDatabase& db() { return LocalDatabase::instance(); }
    static EntityStore& entities() { return db().entities(); }
    static SyncQueueStore& syncQueue() { return db().syncQueue(); }
    static SyncLedgers& ledgers() { return db().ledgers(); }
    static LocalRepairs& repairs() { return db().repairs(); }
    static LocalBackupDocument& backupDocument() { return db().backupDocument(); }
    static GuestTransfer& guestTransfer() { return db().guestTransfer(); }

    static std::vector<Json> rows(const QString& sql, Json params = Json::array())
    {
        return testsupport::awaitTask(db().query(sql, std::move(params)));
    }

    // The first column of every row, as text.
    static std::vector<std::string> texts(const QString& sql, Json params = Json::array())
    {
        std::vector<std::string> out;
        // Null or numeric columns make get throw, so cast them to text in the SQL or use integer.
        for (const Json& row : rows(sql, std::move(params)))
            out.push_back(row.front().get<std::string>());
        return out;
    }

    static qint64 integer(const QString& sql, Json params = Json::array())
    {
        // Needs at least one row, as count(*) gives; at(0) throws on an empty result.
        return rows(sql, std::move(params)).at(0).front().get<qint64>();
    }

    // The `id` of each row map, in order.
    static std::vector<std::string> idsOf(const std::vector<Json>& rowMaps)
    {
        // Expects objects with a text "id"; a row lacking it throws rather than being skipped.
        std::vector<std::string> ids;
        for (const Json& row : rowMaps)
            ids.push_back(row.at("id").get<std::string>());
        return ids;
    }

    static std::vector<std::string> idsOf(const std::vector<SyncQueueEntry>& entries)
    {
        std::vector<std::string> ids;
        for (const SyncQueueEntry& entry : entries)
            ids.push_back(entry.id.toStdString());
        return ids;
    }

    static qint64 exec(const QString& sql, Json params = Json::array())
    {
        return testsupport::awaitTask(db().execute(sql, std::move(params)));
    }
};
