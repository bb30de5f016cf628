#include "pages/sale/pos_page.h"

#include "core/db/local_database.h"
#include "core/utils/async_task.h"
#include "repositories/repository_fixture.h"
#include "support/await_task.h"
#include "support/fake_connectivity_source.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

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

// Transactions one after the other that keep the database between steps: a
// step lets the reads sent so far run, and what they send next waits for the
// following step.
class DatabaseSteps {
public:
    DatabaseSteps() { holdNext(); }
    ~DatabaseSteps() { finish(); }

    // Waits until the reads sent before the step have run and been answered.
    bool step()
    {
        QTimer* current = m_holds.back()->release.get();
        holdNext();
        current->start(0);
        const bool* began = &m_holds.back()->began;
        return waitUntil([began] { return *began; });
    }

    void finish()
    {
        if (std::exchange(m_finished, true))
            return;
        m_holds.back()->release->start(0);
        flushEvents();
    }

private:
    struct Hold {
        std::unique_ptr<QTimer> release = std::make_unique<QTimer>();
        bool began = false;
    };

    void holdNext()
    {
        m_holds.push_back(std::make_unique<Hold>());
        Hold* hold = m_holds.back().get();
        hold->release->setSingleShot(true);
        launchDetached(holdStep(hold));
        flushEvents();
    }

    static QCoro::Task<> holdStep(Hold* hold)
    {
        auto held = [hold](DbTxn& txn) -> QCoro::Task<> {
            // Runs once the transaction has begun, after every read sent before it.
            co_await LocalDatabase::instance().entities().getEntitiesByResource(QStringLiteral("none"), &txn);
            hold->began = true;
            co_await qCoro(hold->release.get(), &QTimer::timeout);
        };
        co_await LocalDatabase::instance().transaction(std::move(held));
    }

    std::vector<std::unique_ptr<Hold>> m_holds;
    bool m_finished = false;
};

class PosPageLifetimeTest : public RepositoryTest {
protected:
    static void putProductAndClient()
    {
        putRow({"p1", "products", R"({"produit_uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","nom":"Savon","prix_vente":"750"})",
            "synced", std::string("0f8fad5b-d9cb-469f-a165-70867728950e"), std::string("1")});
        putRow({"c1", "clients", R"({"client_uuid":"c-1","nom":"Awa"})", "synced", std::string("c-1"), std::string("2")});
    }

    // The screen's load, left running; `ended` turns true once it is over.
    static void startLoad(PosPage* page, bool* ended)
    {
        launchDetached([](PosPage* target, bool* done) -> QCoro::Task<> {
            co_await target->load();
            *done = true;
        }(page, ended));
    }
};

} // namespace

// The screen is closed while its reads wait on a busy database; when they come
// back nothing of the freed screen is touched. Meaningful under AddressSanitizer
// (scripts/asan_check.sh): a write into the screen after a wait is reported
// there as a use after free.
TEST_F(PosPageLifetimeTest, ClosedWhileItsReadsAreHeld)
{
    putProductAndClient();

    QTimer release;
    release.setSingleShot(true);
    launchDetached(holdDatabase(&release));
    flushEvents();

    QPointer<PosPage> page = new PosPage(PosPage::processWide());
    QSignalSpy finished(page.data(), &PosPage::loadFinished);
    bool loadEnded = false;
    startLoad(page.data(), &loadEnded);
    flushEvents();
    ASSERT_TRUE(finished.isEmpty());
    ASSERT_FALSE(loadEnded);

    delete page.data();
    release.start(0);
    EXPECT_TRUE(waitUntil([&] { return loadEnded; }));
    flushEvents();
}

// The same with the customer read held: the products have come back, the
// screen is closed while its customers are still being read, and their answer
// must not be written into it.
TEST_F(PosPageLifetimeTest, ClosedWhileItsClientReadIsHeld)
{
    putProductAndClient();
    // Offline: the load goes straight from its start to its reads, with no request between.
    FakeConnectivitySource offline{false};
    DatabaseSteps steps;

    QPointer<PosPage> page = new PosPage(PosPage::processWide());
    bool loadEnded = false;
    startLoad(page.data(), &loadEnded);
    flushEvents();
    // Read by read until the products are in; the read sent right after them is the customers'.
    for (int i = 0; i < 20 && page->products().empty(); ++i)
        ASSERT_TRUE(steps.step());
    ASSERT_FALSE(page->products().empty());
    ASSERT_FALSE(loadEnded);
    ASSERT_TRUE(page->clients().empty()) << "the customer read was not held";

    delete page.data();
    steps.finish();
    EXPECT_TRUE(waitUntil([&] { return loadEnded; }));
    flushEvents();
}
