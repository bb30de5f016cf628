/*
 * Puts the stock page inside a real MainWindow and passes pictures of it to checkShot, for each
 * pairing of four states and two widths. Only the page's snapshot source is replaced, by a lambda
 * that returns a fixed shop or an empty snapshot, or throws, according to the state. Each round
 * builds its own window, pushes the page over a blank home, brings it to the wanted state and then
 * takes the shots, scrolling first for the long ones.
 */
#include "pages/catalogue/stocks_page.h"

#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "support/screen_shot.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <stdexcept>

namespace {

// Uses fixed values and dates, so the data is the same on each run. Three of the eight products
// are at or below their minimum: 3 against 5, 0 against 2 and 2 against 5. Names and quantities
// vary in length to exercise the columns.
std::shared_ptr<const StockData> shopSnapshot()
{
    auto data = std::make_shared<StockData>();
    const char* names[] = {"Savon de Marseille", "Riz parfume 25 kg", "Huile de palme 5 L", "Sucre en poudre",
                           "Lait en poudre Nido 400 g", "Eau minerale 1,5 L", "Farine de manioc", "Sel iode"};
    const double quantities[] = {42, 3, 12.5, 0, 7, 120, 2, 18};
    const char* minimums[] = {"10", "5", "4", "2", "5", "24", "5", "0"};
    for (int i = 0; i < 8; ++i) {
        Produit::Fields fields;
        fields.id = i + 1;
        fields.nom = names[i];
        fields.code = "P-" + std::to_string(100 + i);
        fields.stockMinimum = minimums[i];
        // Pads the number to twelve digits, so product 1 ends in 000000000001 and has a
        // well-formed uuid, which the page's lists require.
        fields.produitUuid = QStringLiteral("00000000-0000-4000-8000-%1").arg(i + 1, 12, 10, QLatin1Char('0')).toStdString();
        const Produit product(fields);
        data->produits.push_back(product);
        data->stocks.push_back(StockItem{product.id(), product, quantities[i]});
    }
    const char* types[] = {"ENTREE", "VENTE", "AJUSTEMENT", "SORTIE", "TRANSFERT"};
    for (int i = 0; i < 25; ++i) {
        // This reference stays valid because no product is added once the movements are being
        // built.
        const Produit& product = data->produits[static_cast<std::size_t>(i % 8)];
        StockMovement m;
        m.mouvementUuid = "m-" + std::to_string(i);
        m.productKeyCandidate = product.produitUuid();
        m.produit = product;
        m.type = types[i % 5];
        m.quantite = 1 + i % 6;
        m.stockAvant = 10;
        m.stockApres = 10 + (i % 2 == 0 ? m.quantite : -m.quantite);
        // Each movement is one hour older than the one before, from 08:00 on 2 March back to 08:00
        // on 1 March for the last.
        m.dateMouvement = QDateTime(QDate(2026, 3, 2), QTime(8, 0)).addSecs(-3600 * i);
        // References come every third row and reasons every fourth, so the rows show both (0, 12,
        // 24), just one, or neither.
        if (i % 3 == 0)
            m.reference = "BL-" + std::to_string(2000 + i);
        if (i % 4 == 0)
            m.motif = "Reapprovisionnement fournisseur";
        data->mouvements.push_back(m);
    }
    return data;
}

} // namespace

// Grabs the stock screen empty, loading, failed (banner over the last
// snapshot) and full with movements, at 1280×800 and 800×800, into
// $TIRAVEND_SHOTS_DIR (saved only when it is set).
TEST(StocksPageShots, GrabStates)
{
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    const auto full = shopSnapshot();
    const auto empty = std::make_shared<const StockData>();
    for (const int width : {1280, 800}) {
        const QString size = QString::number(width);
        for (const QString& state : {QStringLiteral("empty"), QStringLiteral("loading"), QStringLiteral("failed"),
                                     QStringLiteral("full")}) {
            MainWindow window;
            window.resize(width, 800);
            window.show();
            window.navigator()->setHome(new QWidget);
            StocksPage::Sources sources = StocksPage::Sources::defaults();
            // Shared by pointer so that the count survives copies of the lambda, and so that the
            // lambda can raise it without being mutable.
            auto reads = std::make_shared<int>(0);
            sources.snapshot = [state, full, empty, reads]() -> std::shared_ptr<const StockData> {
                ++*reads;
                // The first read succeeds and later ones throw, so the page already has a snapshot
                // to show when the failure comes.
                if (state == u"failed" && *reads > 1)
                    throw std::runtime_error("cache unreadable");
                return state == u"empty" || state == u"loading" ? empty : full;
            };
            auto* page = new StocksPage(sources);
            // The push runs detached, as waiting for it here would hold up the steps below.
            launchDetached(window.navigator()->push(page, QStringLiteral("stocks")));
            if (state == u"loading") {
                // Everything but the page's own posted first load: the frame's bars and the layouts.
                // A rebuilt bar deletes its old children on the way, hence the guarded list.
                for (int i = 0; i < 4; ++i) {
                    // Handling one object's events can post new ones or create children, so the
                    // list is taken afresh on each of the four passes. Skipping the page leaves
                    // its first load queued, which keeps the loading state on screen.
                    const QList<QObject*> children = window.findChildren<QObject*>();
                    const QList<QPointer<QObject>> guarded(children.begin(), children.end());
                    for (const QPointer<QObject>& object : guarded)
                        if (object && object != page)
                            QCoreApplication::sendPostedEvents(object, 0);
                }
            } else {
                // The condition never holds, so this waits the full 300 ms, giving the page time
                // to load.
                testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
            }
            testsupport::checkShot(window, "stocks_" + state + "_" + size);
            if (state == u"empty") {
                auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("stockScroll"));
                // The maximum depends on the finished layout, so scrolling comes after the wait;
                // the flush then lets the move take effect before the shot.
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                testsupport::flushEvents();
                testsupport::checkShot(window, "stocks_empty_bottom_" + size);
            }
            if (state == u"full") {
                auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("stockScroll"));
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
                testsupport::flushEvents();
                testsupport::checkShot(window, "stocks_full_middle_" + size);
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                testsupport::flushEvents();
                testsupport::checkShot(window, "stocks_full_bottom_" + size);
            }
        }
    }
}
