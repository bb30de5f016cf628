/*
 * Opens three list screens in a real main window, against a fake back office, while one product,
 * one register and one client wait as pending rows on the device. SetUp() stores those rows, signs
 * in and warms the caches. A test then scripts the server's replies and takes each ListCase
 * through open(), its checks and close(). Scripting has to come before open(), because opening a
 * screen is what sends the request. The fake server's request log is also how open() knows that
 * the screen really asked for its list.
 */
#include "core/network/server_address.h"
#include "core/rebuild/cache_warmup.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "pages/cash/caisses_page.h"
#include "pages/catalogue/produits_page.h"
#include "pages/clients/clients_page.h"
#include "repositories/repository_fixture.h"
#include "services/caisse_service.h"
#include "services/client_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/recording_feedback.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/list_screen_body.h"
#include "widgets/local_data_label.h"
#include "widgets/produit_card_model.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

#include <functional>

using testsupport::awaitTask;
using testsupport::waitUntil;
using Reply = FakeBackOffice::Reply;

namespace {

// Each id is used both inside a pending row's JSON and in the answering server's reply, so the two
// sides describe the same record.
constexpr const char* kLocalProduct = "2b4c6d8e-1f3a-4b5c-8d7e-9f0a1b2c3d4e";
constexpr const char* kLocalRegister = "3c5d7e9f-2a4b-4c6d-9e8f-0a1b2c3d4e5f";
constexpr const char* kLocalClient = "4d6e8f0a-3b5c-4d7e-8f9a-1b2c3d4e5f60";

// One list screen that falls back to the device's rows: how to open it, the
// server route of its list, and how many rows it shows.
struct ListCase {
    const char* name;
    std::string path;
    std::function<QWidget*()> open;
    std::function<int(QWidget*)> rows;
};

// The screens keep a reference to the services they read through.
CaisseService& caisseService()
{
    // A function-local static is built on first use and lives until the program exits, so it
    // outlasts the pages that refer to it.
    static CaisseService service;
    return service;
}

ClientService& clientService()
{
    static ClientService service;
    return service;
}

// The open functions create a new page at each call, so a case can be opened again after its
// earlier page was popped.
std::vector<ListCase> listCases()
{
    // A page without a grid counts as 0 rows, which fails the row check instead of dereferencing
    // null. The products case casts its page directly, which holds only while rows receives the
    // page made by the same case's open.
    const auto gridRows = [](QWidget* page) {
        auto* grid = page->findChild<CardGridView*>();
        return grid == nullptr ? 0 : grid->cards()->rowCount();
    };
    return {
        {"produits", "/api/v1/ordamontex/produits", [] { return new ProduitsPage(); },
         [](QWidget* page) { return static_cast<ProduitsPage*>(page)->cards()->rowCount(); }},
        {"caisses", "/api/v1/ordamontex/caisses", [] { return new CaissesPage(caisseService()); }, gridRows},
        {"clients", "/api/v1/ordamontex/clients", [] { return new ClientsPage(clientService()); }, gridRows},
    };
}

// A signed-in shop whose registers, products and clients were made on this
// device and not sent yet, against the fake back office.
class LocalDataScreensTest : public RepositoryTest {
public:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        // Has to precede the opening of a screen, so that its request goes to the fake server.
        ServerAddress::setOriginForTesting(server.origin());
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        putRow({"row-product", "products",
                Json{{"produit_uuid", kLocalProduct}, {"nom", "Savon"}, {"code", "SAV"}, {"prix_vente", "1500.00"}}.dump(),
                "pending", std::string(kLocalProduct), std::nullopt});
        putRow({"row-register", "caisses",
                Json{{"caisse_uuid", kLocalRegister}, {"nom", "Comptoir"}, {"code", "C1"}, {"solde_initial", "0.00"}}.dump(),
                "pending", std::string(kLocalRegister), std::nullopt});
        putRow({"row-client", "clients", Json{{"client_uuid", kLocalClient}, {"nom", "Binta"}}.dump(), "pending",
                std::string(kLocalClient), std::nullopt});
        // Comes after the putRow() calls, so the three rows are already stored when the caches are
        // warmed.
        awaitTask(CacheWarmup::warmCaches());
        window.resize(1280, 800);
        window.show();
    }

    // Opens the screen and waits for its first load, which asks the server, to end.
    QWidget* open(const ListCase& list)
    {
        // Counts the requests for this list since the test began. The log is not emptied between
        // openings, so the count is compared with the one taken before: if a first opening sent
        // one request, the second starts from 1 and waits for 2.
        const auto asked = [&] {
            std::size_t count = 0;
            for (const FakeBackOffice::Request& request : server.requests())
                count += request.path == list.path ? 1 : 0;
            return count;
        };
        const std::size_t before = asked();
        QWidget* page = list.open();
        // Connected before the push, so a signal emitted during the push is not missed. The string
        // form of the signal is needed because the page is known here only as a QWidget.
        QSignalSpy loaded(page, SIGNAL(loadFinished()));
        launchDetached(window.navigator()->push(page, QString::fromLatin1(list.name)));
        // Both conditions matter: a new request alone does not show that its reply was handled,
        // and loadFinished alone does not show that the server was asked. EXPECT is used since
        // ASSERT cannot return from a function that has a return value.
        EXPECT_TRUE(waitUntil([&] { return asked() > before && !loaded.isEmpty(); }, std::chrono::seconds(10)))
            << list.name;
        testsupport::flushEvents();
        return page;
    }

    // After the pop the pointer is only compared, never dereferenced, so the page may already be
    // deleted.
    void close(QWidget* page)
    {
        window.navigator()->pop();
        EXPECT_TRUE(waitUntil([&] { return window.navigator()->currentPage() != page; }));
    }

    // isVisibleTo() answers for the label within its page, whatever the state of the window, so a
    // label that exists but is hidden counts as not shown.
    static bool labelShown(QWidget* page)
    {
        const auto* label = page->findChild<LocalDataLabel*>(QStringLiteral("localDataLabel"));
        return label != nullptr && label->isVisibleTo(page) && label->text() == QString::fromUtf8("Données locales");
    }

    // No error anywhere: no error card, nothing the request layer would show,
    // no visible label that reads as one.
    void expectNoError(QWidget* page, const std::string& why)
    {
        const AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        if (card != nullptr) {
            EXPECT_NE(card->type(), FeedbackType::error) << why << ": " << card->message().toStdString();
        }
        // The recorded calls are not cleared between screens, so an error message also fails the
        // checks of the screens opened after it.
        for (const RecordingFeedback::Call& call : feedback.calls)
            EXPECT_NE(call.kind, "error") << why << ": " << call.message.toStdString();
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(page))
                continue;
            // These are substrings matched without regard to case: a harmless label such as "En
            // route" would fail because of "Route".
            for (const char* words : {"introuvable", "erreur", "Chargement impossible", "Route"})
                EXPECT_FALSE(label->text().contains(QLatin1String(words), Qt::CaseInsensitive))
                    << why << ": " << label->text().toStdString();
        }
    }

    // Members are destroyed in reverse order, so the window and its pages go first, while the
    // server and the feedback recorder still exist.
    FakeBackOffice server;
    RecordingFeedback feedback;
    MainWindow window;
};

} // namespace

// The server's list missing or failing: the screen shows the device's rows,
// the quiet "Données locales" and no error.
TEST_F(LocalDataScreensTest, FailedServerListShowsLocalRowsQuietly)
{
    // An empty reply means that nothing is scripted for the path. That case runs first, before
    // script() has been called for these lists.
    const std::pair<const char*, std::optional<Reply>> failures[] = {
        {"route missing", std::nullopt}, {"server fault", Reply::envelope(nullptr, "Erreur serveur", 500)}};
    for (const auto& [failure, reply] : failures) {
        for (const ListCase& list : listCases()) {
            const std::string why = std::string(list.name) + ", " + failure;
            if (reply)
                server.script("GET", list.path, *reply);
            QWidget* page = open(list);
            EXPECT_GE(list.rows(page), 1) << why;
            EXPECT_TRUE(labelShown(page)) << why;
            expectNoError(page, why);
            close(page);
        }
    }
}

// The server answering: the same screens, no quiet label.
TEST_F(LocalDataScreensTest, AnsweringServerShowsNoLocalLabel)
{
    // All three replies are in place before the first screen opens. Their rows carry a server id
    // besides the uuid of the pending row.
    server.script("GET", "/api/v1/ordamontex/produits",
                  Reply::json(200, Json{{"status", true},
                                        {"data", Json::array({{{"id", 7}, {"produit_uuid", kLocalProduct}, {"nom", "Savon"},
                                                               {"prix_vente", "1500.00"}}})}}));
    server.script("GET", "/api/v1/ordamontex/caisses",
                  Reply::json(200, Json{{"status", true},
                                        {"data", Json::array({{{"id", 3}, {"caisse_uuid", kLocalRegister}, {"nom", "Comptoir"},
                                                               {"code", "C1"}}})}}));
    server.script("GET", "/api/v1/ordamontex/clients",
                  Reply::json(200, Json{{"status", true},
                                        {"data", Json::array({{{"id", 9}, {"client_uuid", kLocalClient}, {"nom", "Binta"}}})}}));
    for (const ListCase& list : listCases()) {
        QWidget* page = open(list);
        EXPECT_FALSE(labelShown(page)) << list.name;
        expectNoError(page, list.name);
        close(page);
    }
}
