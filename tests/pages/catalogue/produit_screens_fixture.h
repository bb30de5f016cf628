/*
 * Gives the product screen tests a shown main window, helpers that push pages and read the
 * feedback on screen, and a way to put stocked products on the device. A detached coroutine awaits
 * each pushed page and stores its result in a shared optional, which is how a test learns that the
 * page has closed. Rows are added first and the caches warmed next, so that a page built
 * afterwards finds them.
 */
#pragma once

#include "core/cache/memory_cache_service.h"
#include "core/rebuild/cache_warmup.h"
#include "core/utils/async_task.h"
#include "models/produit.h"
#include "repositories/stock_repository.h"
#include "services/business_service_fixture.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_record_replies.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"

#include <QCoreApplication>

#include <memory>

// The product screens over a signed-in account whose server is the fake back
// office, in a 1280 x 800 window.
class ProduitScreensTest : public BusinessServiceTest {
public:
    static constexpr const char* kSavon = "aaaaaaaa-0000-4000-8000-000000000001";
    static constexpr const char* kRiz = "aaaaaaaa-0000-4000-8000-000000000002";
    static constexpr const char* kHuile = "aaaaaaaa-0000-4000-8000-000000000003";

    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window = std::make_unique<MainWindow>();
        window->resize(1280, 800);
        window->show();
        // A blank home page gives the stack a bottom, so a test page can be popped and leave a
        // page below it.
        window->navigator()->setHome(new QWidget);
    }
    void TearDown() override
    {
        // The window goes first, so that its pages are gone before the base takes down what it set
        // up.
        window.reset();
        BusinessServiceTest::TearDown();
    }

    // The pointer is taken by value: the coroutine keeps the optional alive while the page is
    // open, even when the test has put another object in the member. Being static, it does not
    // touch the fixture after it resumes.
    static QCoro::Task<> pushAndKeep(NavigationStack* stack, QWidget* page, std::shared_ptr<std::optional<QVariant>> result)
    {
        *result = co_await stack->push(page);
    }

    // Pushes `page`; its result lands in `result` when it closes.
    template <typename Page>
    Page* open(Page* page)
    {
        // Awaiting the push here would last until the page closes, so it runs detached. The flush
        // lets the page come up before the caller uses it.
        launchDetached(pushAndKeep(window->navigator(), page, result));
        testsupport::flushEvents();
        return page;
    }

    QWidget* current() const { return window->navigator()->currentPage(); }
    // Tells that the page has closed, not that it saved; that is in the QVariant inside.
    bool closed() const { return result->has_value(); }

    QStringList toasts() const
    {
        QStringList out;
        // The object name is checked before the cast, as the overlay may hold entries of other
        // types.
        for (QWidget* entry : window->navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }
    static QString card()
    {
        // Without a card the text is empty, so a comparison fails instead of reading through a
        // null pointer.
        AppFeedbackOverlay* shown = AppFeedbackService::instance().currentCard();
        return shown != nullptr ? shown->message() : QString();
    }

    static Produit produit(std::int64_t id, const std::string& nom, const std::string& uuid, const std::string& code = "")
    {
        Produit::Fields fields;
        fields.id = id;
        fields.nom = nom;
        fields.code = code;
        fields.produitUuid = uuid;
        fields.prixVente = "100";
        fields.actif = true;
        return Produit(std::move(fields));
    }

    // A product row on the device with `stock` units brought in (no movement at all when 0).
    void addStockedProduct(const char* uuid, const std::string& nom, double stock, const std::string& minimum = "0")
    {
        // The row is marked synced and gets the next server id, so it stands for a product the
        // server already knows.
        putRow({std::string("row-") + uuid, "products",
                Json{{"produit_uuid", uuid}, {"nom", nom}, {"code", "C-" + nom}, {"prix_vente", "100"}, {"stock_minimum", minimum}}
                    .dump(),
                "synced", std::string(uuid), std::to_string(++serverIds)});
        if (stock == 0)
            return;
        // The sign goes into the type and the size into the quantity: a stock of -1 is written as
        // a SORTIE of 1.
        Json entry = {{"type", stock > 0 ? "ENTREE" : "SORTIE"},
                      {"quantite", std::abs(stock)},
                      {"produit_uuid", uuid},
                      {"date_mouvement", "2026-01-01T08:00:00"}};
        testsupport::awaitTask(StockRepository::instance().createMovement(entry, false));
    }
    static void warmCaches() { testsupport::awaitTask(CacheWarmup::warmCaches()); }

    int serverIds = 0;
    std::unique_ptr<MainWindow> window;
    // A test that opens another page after one has closed must put a new object here, or closed()
    // is true from the start.
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
};
