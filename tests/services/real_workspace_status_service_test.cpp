/*
 * Checks how many real records the workspace status service counts per resource and how the status
 * words them for display. The plain tests fill a status by hand, while the fixture tests write
 * rows into the local store and call load(), which must leave demo rows out. A last test makes the
 * database impossible to open and expects zeros.
 */
#include "services/real_workspace_status_service.h"

#include "core/platform/preferences_store.h"
#include "core/utils/app_paths.h"
#include "services/sandbox_service.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using testsupport::awaitTask;

namespace {

class RealWorkspaceStatusServiceTest : public EntityStoreTest {
protected:
    static RealWorkspaceStatus load() { return awaitTask(RealWorkspaceStatusService::instance().load()); }

    // Uses one id as both row id and entity uuid, so each call with a new id adds a separate
    // record.
    static void putReal(const std::string& id, const std::string& resource, const std::string& payload = "{}",
                        const std::string& status = "pending")
    {
        putRow({.id = id, .resource = resource, .payload = payload, .status = status, .entityUuid = id});
    }
};

TEST(RealWorkspaceStatus, SummaryListsNonZeroCountsInOrder)
{
    RealWorkspaceStatus status;
    EXPECT_TRUE(status.isEmpty());
    EXPECT_TRUE(status.summaryParts().isEmpty());

    // Stock movements alone make the workspace non-empty, yet they have no text in the summary. An
    // empty summary therefore does not prove an empty workspace; isEmpty() does.
    status.stockMovements = 4;
    EXPECT_FALSE(status.isEmpty());
    EXPECT_TRUE(status.summaryParts().isEmpty());

    // Sales are listed before registers although the fields are declared the other way round.
    status = {.products = 2, .clients = 1, .caisses = 3, .sales = 1, .stockMovements = 0, .depenses = 5};
    EXPECT_EQ(status.summaryParts(),
              (QStringList{"2 produit(s)", "1 client(s)", "1 vente(s)", "3 caisse(s)", "5 depense(s)"}));
}

// The demo rows of a template count for nothing, even while demo mode is on.
TEST_F(RealWorkspaceStatusServiceTest, DemoRowsCountZero)
{
    awaitTask(SandboxService::instance().applyTemplate(*SandboxService::templateByCode("boutique_generale")));
    const RealWorkspaceStatus status = load();
    EXPECT_TRUE(status.isEmpty());
    EXPECT_TRUE(status.summaryParts().isEmpty());
}

TEST_F(RealWorkspaceStatusServiceTest, CountsRealRowsUnderCurrentAndOlderNames)
{
    // Demo mode being on must not hide real rows: each row is judged by its own status and
    // payload.
    PreferencesStore::instance().setBool("tiravend_sandbox_active", true);
    putReal("p1", "products");
    putReal("p2", "produits", R"({"nom":"ancien"})", "synced");
    putReal("s1", "sales");
    putReal("f1", "factures");
    putReal("m1", "stock_movements");
    putReal("m2", "mouvements_stock");
    // Counted: "demo_only" without marks; not counted: the status or either compact mark.
    putReal("c1", "clients", "{}", "demo_only");
    // One row for each ground of exclusion: the status here, then the is_sandbox mark, then the
    // data_mode mark placed after another key.
    putReal("c2", "clients", "{}", "sandbox_only");
    putReal("c3", "clients", R"({"is_sandbox":true})");
    putReal("c4", "clients", R"({"a":1,"data_mode":"demonstration"})");

    const RealWorkspaceStatus status = load();
    // "products" and "produits" add up to one figure, as do sales with factures and both movement
    // names.
    EXPECT_EQ(status.products, 2);
    EXPECT_EQ(status.sales, 2);
    EXPECT_EQ(status.stockMovements, 2);
    // Of the four clients, c1 alone is left.
    EXPECT_EQ(status.clients, 1);
    EXPECT_EQ(status.caisses, 0);
    EXPECT_EQ(status.summaryParts(), (QStringList{"2 produit(s)", "1 client(s)", "2 vente(s)"}));
}

TEST_F(RealWorkspaceStatusServiceTest, TwoProductsAndOneSale)
{
    putReal("p1", "products");
    putReal("p2", "products");
    putReal("s1", "sales");
    EXPECT_EQ(load().summaryParts(), (QStringList{"2 produit(s)", "1 vente(s)"}));
}

// No database can be opened: all zeros, no error.
TEST(RealWorkspaceStatusServiceNoDatabase, AnswersZeros)
{
    QFile blocker(QDir(AppPaths::dataDir()).filePath("databases"));
    QDir().mkpath(AppPaths::dataDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Confirms that the blocking file really prevents opening; without this, the zeros below could
    // just come from an empty database.
    ASSERT_ANY_THROW(awaitTask(LocalDatabase::instance().databaseSafely()));
    const RealWorkspaceStatus status = awaitTask(RealWorkspaceStatusService::instance().load());
    EXPECT_TRUE(status.isEmpty());
}

} // namespace
