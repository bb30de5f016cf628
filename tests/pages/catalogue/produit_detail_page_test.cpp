/*
 * Checks what the product detail page shows, how it reacts to the edit form and at which widths
 * its rows change. The stock is not a field of the product but is found through its uuid, so the
 * stock test writes movements and warms the caches before it builds a page. Pages that are just
 * read may be built and deleted by the test, while those whose closing matters go through the
 * fixture's open and its shared result.
 */
#include "pages/catalogue/produit_create_page.h"
#include "pages/catalogue/produit_detail_page.h"

#include "pages/catalogue/produit_screens_fixture.h"
#include "widgets/app_button.h"
#include "widgets/form_text_field.h"
#include "widgets/responsive_grid.h"
#include "widgets/responsive_row.h"

#include <gtest/gtest.h>

#include <QLabel>

using testsupport::flushEvents;
using testsupport::waitUntil;
namespace fr = fakereplies;

namespace {

class ProduitDetailTest : public ProduitScreensTest {
public:
    // A row that the page left out reads as <absent>, which keeps it apart from a row whose text
    // is blank, such as a description of three spaces.
    static QString infoValue(QWidget* page, const char* row)
    {
        QWidget* shown = page->findChild<QWidget*>(QLatin1String(row));
        return shown != nullptr ? shown->findChild<QLabel*>("infoValue")->text() : QStringLiteral("<absent>");
    }
    // The code is blank and the barcode unset, so the page shows its replacement texts. The price
    // of 1500 is large enough to show the grouping of thousands.
    static Produit detailed(std::int64_t id, const std::string& uuid, const std::string& minimum,
                            const std::optional<std::string>& description)
    {
        Produit::Fields fields;
        fields.id = id;
        fields.nom = "Savon";
        fields.code = "";
        fields.produitUuid = uuid;
        fields.prixVente = "1500";
        fields.stockMinimum = minimum;
        fields.description = description;
        fields.actif = true;
        return Produit(std::move(fields));
    }
};

} // namespace

// Whole quantities are written without decimals and others with two. 1.005 gives 1.00 because the
// nearest double lies just below 1.005.
TEST_F(ProduitDetailTest, QuantityText)
{
    for (const auto& [quantity, text] : std::vector<std::pair<double, QString>>{{7, "7"}, {2.5, "2.50"}, {-1, "-1"}, {0, "0"}, {1.005, "1.00"}})
        EXPECT_EQ(ProduitDetailPage::quantityText(quantity), text) << quantity;
}

// Without uuid: "-" and "Non disponible", never low; without server id "Modifier" is disabled; blank descriptions show.
TEST_F(ProduitDetailTest, ProductWithoutUuid)
{
    auto* page = open(new ProduitDetailPage(detailed(0, "", "0", std::string("   "))));
    EXPECT_EQ(page->_stockText(), "-");
    // With a known stock of 0 and this minimum of 0 the product would be low, as the next test
    // shows. The false here comes from the stock being unknown.
    EXPECT_FALSE(page->_isLow());
    EXPECT_EQ(infoValue(page, "uuidRow"), "Non disponible");
    EXPECT_EQ(infoValue(page, "codeBarresRow"), "-");
    EXPECT_EQ(infoValue(page, "statutRow"), "Actif");
    EXPECT_EQ(infoValue(page, "descriptionRow"), "   ");
    EXPECT_EQ(page->findChild<QLabel*>("codeLine")->text(), "Produit sans code");
    EXPECT_FALSE(page->editButton()->isEnabled());
}

// Stock from movements: none gives 0 (low with a minimum of 0); 2 against "2,5" is low and shows in red.
TEST_F(ProduitDetailTest, StockAndLowState)
{
    // The uuid alone ties a page to its movements: the pages below use ids 3, 4 and 5, while the
    // rows get server ids 1, 2 and 3 in this order.
    addStockedProduct(kSavon, "Savon", 0);
    addStockedProduct(kRiz, "Riz", 2, "2,5");
    addStockedProduct(kHuile, "Huile", 9, "2,5");
    // Warming after the rows are written lets the pages below give their stock right after
    // construction, with no wait.
    warmCaches();
    auto* empty = open(new ProduitDetailPage(detailed(3, kSavon, "0", std::nullopt)));
    // A product with a uuid but no movement reads as 0, not as a dash. Being low includes
    // equality, so 0 against 0 counts.
    EXPECT_EQ(empty->_stockText(), "0");
    EXPECT_TRUE(empty->_isLow());
    EXPECT_EQ(infoValue(empty, "descriptionRow"), "<absent>");

    auto* low = new ProduitDetailPage(detailed(4, kRiz, "2,5", std::nullopt));
    EXPECT_EQ(low->_stockText(), "2");
    EXPECT_TRUE(low->_isLow());
    EXPECT_TRUE(low->stockValue()->styleSheet().contains("#d32f2f"));
    // The values are read in the order stock, price, minimum. Each has its own format: 2 stays
    // plain, 1500 becomes 1 500 FC and the minimum gets a comma with two decimals.
    const QStringList values = [&] {
        QStringList out;
        for (QLabel* label : low->metrics()->findChildren<QLabel*>("metricValue"))
            out << label->text();
        return out;
    }();
    EXPECT_EQ(values, (QStringList{"2", "1 500 FC", "2,50"}));
    delete low;

    auto* fine = new ProduitDetailPage(detailed(5, kHuile, "2,5", std::nullopt));
    EXPECT_EQ(fine->_stockText(), "9");
    EXPECT_FALSE(fine->_isLow());
    EXPECT_FALSE(fine->stockValue()->styleSheet().contains("#d32f2f"));
    delete fine;
}

// Cancelling the form leaves the detail open; saving there closes the detail with true.
TEST_F(ProduitDetailTest, EditClosesTheDetailAfterASave)
{
    server.script("PUT", fr::recordPath(fr::kProduitsPath, 8), fr::recordSaved({{"id", 8}, {"nom", "Savon"}, {"produit_uuid", kSavon}}));
    auto* page = open(new ProduitDetailPage(detailed(8, kSavon, "0", std::nullopt)));
    ASSERT_TRUE(page->editButton()->isEnabled());
    page->editButton()->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitCreatePage*>(current()) != nullptr; }));
    current()->findChild<AppButton*>("cancelButton")->click();
    ASSERT_TRUE(waitUntil([&] { return current() == page; }));
    flushEvents();
    EXPECT_FALSE(closed());

    // The button is in its press cooldown: the second opening goes straight to the action.
    launchDetached(page->_edit());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ProduitCreatePage*>(current()) != nullptr; }));
    auto* form = static_cast<ProduitCreatePage*>(current());
    // The product was built with a blank code, which the form refuses, so the save needs one
    // filled in.
    form->findChild<FormTextField*>("codeField")->setText("SAV");
    form->findChild<AppButton*>("submitButton")->click();
    // One save closes two pages: the form hands true to the detail, which then closes with true
    // itself. The result read here belongs to the detail's push.
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(result->value(), QVariant(true));
}

// The buttons stand beside the name from 720 pixels, the metrics in a row from 860.
TEST_F(ProduitDetailTest, ResponsiveRows)
{
    auto* page = open(new ProduitDetailPage(detailed(1, kSavon, "0", std::nullopt)));
    // Both limits are inclusive, so each is tried at its exact width and one pixel below. The
    // header row is told a width, while the metrics react to a real resize.
    page->headerRow()->arrangeFor(ProduitDetailPage::kHeaderRowWidth);
    EXPECT_TRUE(page->headerRow()->isSideBySide());
    page->headerRow()->arrangeFor(ProduitDetailPage::kHeaderRowWidth - 1);
    EXPECT_FALSE(page->headerRow()->isSideBySide());
    page->metrics()->resize(ProduitDetailPage::kMetricsRowWidth, 200);
    EXPECT_TRUE(page->metrics()->isWide());
    page->metrics()->resize(ProduitDetailPage::kMetricsRowWidth - 1, 200);
    EXPECT_FALSE(page->metrics()->isWide());
}
