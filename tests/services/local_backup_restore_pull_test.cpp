#include "services/local_backup_service.h"

#include "core/platform/preferences_store.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/rebuild/tiravend_rebuild_controller.h"
#include "core/sync/sync_push_fixture.h"
#include "support/scripted_file_dialogs.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>

using testsupport::awaitTask;

namespace {

const char* const kRestoredProduct = "33333333-3333-4333-8333-333333333333";

// A backup restored on an account whose server holds stock movements, then
// the next pull against that server.
class RestoreThenPull : public SyncPushTest {
protected:
    void SetUp() override
    {
        SyncPushTest::SetUp();
        dialogs = ScriptedFileDialogs::install();
    }

    // A stock rebuild asked by the pull or the restore runs in the background:
    // the file it reads stays open until it ends.
    void TearDown() override
    {
        testsupport::waitUntil([] { return !TiravendRebuildController::instance().isRunning(); }, std::chrono::seconds(30));
        testsupport::flushEvents();
        SyncPushTest::TearDown();
    }

    Json pull() { return drive(engine()._pullChanges()); }

    static Json movement(qint64 id, const std::string& uuid, const char* type, int quantity, const std::string& at)
    {
        return Json{{"type", "stock_movement"},
                    {"data", {{"id", id}, {"mouvement_uuid", uuid}, {"produit_uuid", kRestoredProduct}, {"type", type},
                              {"quantite", quantity}, {"date", at}, {"updated_at", at}}}};
    }

    static double stockOfProduct()
    {
        const auto stock = awaitTask(OfflineStockApplyEngine::instance().computeCurrentStockMap());
        const auto it = stock.find(kRestoredProduct);
        return it == stock.end() ? 0.0 : it->second;
    }

    ScriptedFileDialogs* dialogs = nullptr;
    QTemporaryDir folder;
};

// The backup holds the first movement only; the server has three by the time
// it is restored. Ledgers and cursors went with the restore, so the next pull
// is a full one and the stock is the server's again: 50 - 8 + 5, nothing
// counted twice.
TEST_F(RestoreThenPull, FullPullGivesTheServersStock)
{
    server.addChange(Json{{"type", "product"},
                          {"data", {{"id", 1}, {"produit_uuid", kRestoredProduct}, {"nom", "Pain"},
                                    {"updated_at", "2026-01-10T08:00:00.000Z"}}}});
    server.addChange(movement(61, "aaaaaaaa-0000-4000-8000-000000000061", "ENTREE", 50, "2026-01-10T09:00:00.000Z"));
    server.setServerTime("2026-01-10T12:00:00.000Z");
    pull();
    ASSERT_EQ(stockOfProduct(), 50);

    dialogs->saveAnswer = folder.filePath(QStringLiteral("early.json"));
    const QString backup = awaitTask(LocalBackupService::instance().exportToJsonFile()).value_or(QString());
    ASSERT_FALSE(backup.isEmpty());

    server.addChange(movement(62, "aaaaaaaa-0000-4000-8000-000000000062", "SORTIE", 8, "2026-01-11T09:00:00.000Z"));
    server.addChange(movement(63, "aaaaaaaa-0000-4000-8000-000000000063", "ENTREE", 5, "2026-01-11T10:00:00.000Z"));
    server.setServerTime("2026-01-11T12:00:00.000Z");
    pull();
    ASSERT_EQ(stockOfProduct(), 47);
    ASSERT_EQ(PreferencesStore::instance().getString(QStringLiteral("last_sync_at")),
              QStringLiteral("2026-01-11T12:00:00.000Z"));

    dialogs->openAnswer = backup;
    awaitTask(LocalBackupService::instance().restoreFromJsonFile());
    EXPECT_EQ(stockOfProduct(), 50) << "the restore gives the file's stock";

    const std::size_t pullsBefore = server.pullRequests().size();
    pull();
    ASSERT_EQ(server.pullRequests().size(), pullsBefore + 1);
    EXPECT_FALSE(server.pullRequests().back().contains("last_sync_at")
                 && server.pullRequests().back().at("last_sync_at").is_string()
                 && !server.pullRequests().back().at("last_sync_at").get<std::string>().empty())
        << server.pullRequests().back().dump();
    EXPECT_EQ(stockOfProduct(), 47);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource = 'stock_movements'"), 3);
}

} // namespace
