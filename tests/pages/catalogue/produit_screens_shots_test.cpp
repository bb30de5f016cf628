/*
 * Brings the product screens one after the other into a chosen state and hands the window to the
 * shot helper, with one name per picture. The list comes first, four times, with its fetch
 * replaced by a lambda that waits, throws or returns nothing; the form, the detail and the scanner
 * follow. Stocked products and a cart entry are prepared beforehand. The test sets no expectation
 * of its own.
 */
#include "pages/catalogue/produit_barcode_scanner_page.h"
#include "pages/catalogue/produit_create_page.h"
#include "pages/catalogue/produit_detail_page.h"
#include "pages/catalogue/produits_page.h"

#include "pages/catalogue/produit_screens_fixture.h"
#include "services/cart_service.h"
#include "widgets/app_button.h"
#include "widgets/form_text_field.h"

#include "support/screen_shot.h"
#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QTimer>

#include <stdexcept>

namespace {

class ProduitScreensShots : public ProduitScreensTest {
public:
    // The condition is never true, so the whole 300 ms are spent running the event loop, which
    // gives loads and repaints time to finish before a picture.
    void settle() { testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300)); }
    void grab(const QString& name) { testsupport::checkShot(*window, name); }

};

} // namespace

// Grabs the product list in its four states, the form with its messages, the
// detail and the scanner without camera at 1280×800 into $TIRAVEND_SHOTS_DIR
// (saved only when it is set).
TEST_F(ProduitScreensShots, GrabScreens)
{

    const char* uuids[] = {kSavon, kRiz, kHuile, "aaaaaaaa-0000-4000-8000-000000000004", "aaaaaaaa-0000-4000-8000-000000000005",
                           "aaaaaaaa-0000-4000-8000-000000000006"};
    const char* names[] = {"Savon de Marseille", "Riz long grain 25 kg", "Huile de palme", "Eau minerale 1,5 L",
                           "Pain de mie", "Cafe moulu"};
    // The arrays go together by index. Index 1 has 3 units against a minimum of 5 and is low; the
    // others have a minimum of 1, which leaves 0 and -1 out of stock and 12, 2.5 and 40 above it.
    const double stocks[] = {0, 3, 12, 2.5, 40, -1};
    for (int i = 0; i < 6; ++i)
        addStockedProduct(uuids[i], names[i], stocks[i], i == 1 ? "5" : "1");
    warmCaches();
    // Has to follow the warming, since the product is taken from the cache; at(2) needs at least
    // three entries there.
    CartService::instance().addToCart(MemoryCacheService::instance().produits()->at(2));

    // This timer is not started, so a fetch awaiting its timeout stays suspended and the list
    // keeps loading. It lives outside the loop because that fetch still refers to it after its
    // round.
    QTimer never;
    enum class Outcome { hold, fail, empty, full };
    const std::vector<std::pair<Outcome, QString>> outcomes = {
        {Outcome::hold, "loading"}, {Outcome::fail, "failed"}, {Outcome::empty, "empty"}, {Outcome::full, "full"}};
    for (const auto& [outcome, name] : outcomes) {
        ProduitsPage::Sources sources;
        sources.fetchProduits = [outcome, &never]() -> QCoro::Task<std::vector<Produit>> {
            if (outcome == Outcome::hold)
                co_await qCoro(&never, &QTimer::timeout);
            if (outcome == Outcome::fail)
                throw std::runtime_error("NETWORK_DOWN");
            // The full case gets an empty answer too: its products come from the cache, and a
            // fetch that lacks a shown product does not take it away.
            co_return std::vector<Produit>{};
        };
        sources.isOnline = []() -> QCoro::Task<bool> { co_return true; };
        // Only the full list starts from the warm cache.
        if (outcome != Outcome::full)
            MemoryCacheService::instance().clearAll();
        else
            warmCaches();
        window->navigator()->setHome(new QWidget);
        open(new ProduitsPage(std::move(sources)));
        settle();
        grab("produits_" + name);
    }

    window->navigator()->setHome(new QWidget);
    auto* form = open(new ProduitCreatePage());
    form->findChild<FormTextField*>("nomField")->setText("Cafe moulu");
    // This text is no amount and the code is left blank, as a typed barcode is not copied to it,
    // so the picture holds two kinds of message.
    form->findChild<FormTextField*>("prixVenteField")->setText("douze");
    form->findChild<FormTextField*>("codeBarresField")->setText("5490 1234");
    form->findChild<AppButton*>("submitButton")->click();
    settle();
    grab("produit_form_messages");

    window->navigator()->setHome(new QWidget);
    Produit::Fields fields;
    fields.id = 5;
    fields.nom = "Riz long grain 25 kg";
    fields.code = "C-Riz";
    fields.codeBarres = "5901234123457";
    fields.prixVente = "32500";
    fields.stockMinimum = "5";
    fields.description = "Sac de 25 kg, riz parfume importe.";
    fields.actif = true;
    // The uuid links this hand-built product to the 3 units stored for it above, below its minimum
    // of 5. The full list was the last round and warmed the caches again after the others had
    // cleared them.
    fields.produitUuid = kRiz;
    open(new ProduitDetailPage(Produit(fields)));
    settle();
    grab("produit_detail");

    window->navigator()->setHome(new QWidget);
    open(new ProduitBarcodeScannerPage());
    settle();
    grab("produit_scanner_no_camera");
}
