#include "pages/sale/pos_page.h"

#include "core/db/local_database.h"
#include "core/utils/async_task.h"
#include "repositories/repository_fixture.h"
#include "support/await_task.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

// A transaction that keeps the database until `release` fires: every plain
// read sent meanwhile waits behind it.
QCoro::Task<> holdDatabase(QTimer* release)
{
    auto held = [release](DbTxn&) -> QCoro::Task<> { co_await qCoro(release, &QTimer::timeout); };
    co_await LocalDatabase::instance().transaction(std::move(held));
}

class PosPageLifetimeTest : public RepositoryTest {};

} // namespace

// The screen is closed while its reads wait on a busy database; when they come
// back nothing of the freed screen is touched. Meaningful under AddressSanitizer
// (scripts/asan_check.sh): a write into the screen after a wait is reported
// there as a use after free.
TEST_F(PosPageLifetimeTest, ClosedWhileItsReadsAreHeld)
{
    putRow({"p1", "products", R"({"produit_uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","nom":"Savon","prix_vente":"750"})",
        "synced", std::string("0f8fad5b-d9cb-469f-a165-70867728950e"), std::string("1")});
    putRow({"c1", "clients", R"({"client_uuid":"c-1","nom":"Awa"})", "synced", std::string("c-1"), std::string("2")});

    QTimer release;
    release.setSingleShot(true);
    launchDetached(holdDatabase(&release));
    flushEvents();

    QPointer<PosPage> page = new PosPage(PosPage::processWide());
    QSignalSpy finished(page.data(), &PosPage::loadFinished);
    bool loadEnded = false;
    launchDetached([](PosPage* target, bool* ended) -> QCoro::Task<> {
        co_await target->load();
        *ended = true;
    }(page.data(), &loadEnded));
    flushEvents();
    ASSERT_TRUE(finished.isEmpty());
    ASSERT_FALSE(loadEnded);

    delete page.data();
    release.start(0);
    EXPECT_TRUE(waitUntil([&] { return loadEnded; }));
    flushEvents();
}
