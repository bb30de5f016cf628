/*
 * Checks the text, accents, icons and fallbacks that the report's blocks, rankings and line models
 * produce for chosen inputs. The first test opens the whole screen through the fixture, while the
 * others fill a widget directly or call the models' static functions, with no window. Widgets are
 * read back by object name and then by visible text, so both are part of what these tests hold
 * fixed.
 */
#include "pages/dashboard/operations_report_page_fixture.h"

#include "pages/dashboard/operations_report_blocks.h"
#include "pages/dashboard/operations_report_rankings.h"

namespace {

// The cards share one object name, so the visible label tells them apart. The first match wins,
// and null means that no card has that label; the accent lambda below turns null into "missing",
// which shows up as a text mismatch.
QWidget* metricCard(QWidget* root, const QString& label)
{
    for (QWidget* card : root->findChildren<QWidget*>("metricCard")) {
        auto* name = card->findChild<QLabel*>("metricLabel");
        if (name != nullptr && name->text() == label)
            return card;
    }
    return nullptr;
}

// The recommendation is the same for each product, so differences in the advice texts come from
// reorder alone. Fields not set here, such as the coverage, keep their defaults, and some tests
// below depend on that.
ProductPerformanceItem product(const std::string& name, double sold, double stock, double reorder = 0)
{
    ProductPerformanceItem item;
    item.productName = name;
    item.quantitySold = sold;
    item.currentStock = stock;
    item.reorderQuantity = reorder;
    item.recommendation = "Surveiller";
    return item;
}

} // namespace

// An empty report still shows every block, the empty rankings, zero counts and the section's empty text.
TEST_F(OperationsReportPageTest, EmptyReportShowsEveryBlock)
{
    // No answer is queued, so the page loads the script's default: a local report with no lines
    // and no totals.
    OperationsReportPage* page = openShown();
    testsupport::flushEvents();
    EXPECT_EQ(page->findChildren<QWidget*>("metricCard").size(), 18);
    EXPECT_EQ(labels(page, "reportBlockTitle"),
              (QStringList{"RESULTATS COMMERCIAUX", "LECTURE FINANCIERE", "PERFORMANCE PRODUITS ET DISPONIBILITE"}));
    EXPECT_EQ(labels(page, "rankingEmpty"), (QStringList{"Aucune donnee", "Aucune donnee", "Aucune donnee"}));
    QStringList chips;
    // Finance is the one chip without a count; the other four show "(0)" rather than dropping the
    // number.
    for (const char* name : {"sectionChip_commercial", "sectionChip_finance", "sectionChip_products", "sectionChip_cash",
                             "sectionChip_stock"})
        chips << find(page, name)->text();
    EXPECT_EQ(chips, (QStringList{"Commercial (0)", "Finance", "Produits (0)", "Tresorerie (0)", "Stock (0)"}));
    EXPECT_EQ(find<QLabel>(page, "sectionEmpty")->text(), "Aucune vente ou depense validee pour cette periode.");
    // The finance rows are read after the click and a flush, so that the section has been switched
    // first. Ten rows are expected although the report has no figures.
    find(page, "sectionChip_finance")->click();
    testsupport::flushEvents();
    EXPECT_EQ(labels(page, "financeRowLabel").size(), 10);
    EXPECT_NE(page->findChild<QWidget*>("financeOfflineNotice"), nullptr);
}

// Accent rules at −1, 0 and 1.
TEST(OperationsReportBlocksTest, AccentsFollowTheSigns)
{
    struct Case {
        double value;
        const char* commercialNet;
        const char* receivables;
        const char* gap;
        const char* net;
    };
    // One value feeds all four totals, so each row shows which sign a card reacts to. At -1 the
    // two net figures alert and the two amounts still owed stay plain; at 1 it is the reverse,
    // with a warning instead of an alert. Zero counts as neither.
    const std::vector<Case> cases = {
        {-1, "alert", "none", "none", "alert"},
        {0, "none", "none", "none", "none"},
        {1, "none", "warning", "warning", "none"},
    };
    for (const Case& c : cases) {
        OperationsReportSummary s;
        s.commercialNetTotal = c.value;
        s.receivablesTotal = c.value;
        s.collectionGapTotal = c.value;
        s.netResultTotal = c.value;
        // Same text as the lookups of the net result card below.
        s.resultLabel = "Resultat";
        OperationsReportBlocks blocks;
        blocks.setSummary(s, "FC", true);
        const auto accent = [&](const char* label) {
            QWidget* card = metricCard(&blocks, QString::fromLatin1(label));
            return card != nullptr ? card->property("accent").toString() : QStringLiteral("missing");
        };
        EXPECT_EQ(accent("Solde commercial"), c.commercialNet) << c.value;
        EXPECT_EQ(accent("Creances clients"), c.receivables) << c.value;
        EXPECT_EQ(accent("Ecart dencaissement"), c.gap) << c.value;
        EXPECT_EQ(accent("Resultat"), c.net) << c.value;
        // The expense total is left at its default in each case, so this accent does not depend on
        // the sign of any value.
        EXPECT_EQ(accent("Depenses validees"), "alert") << c.value;
        // The icon is held as an int property, hence the cast. Comparing two booleans checks both
        // directions: at 0 and 1 the icon must be trendingUp, at -1 it must be another one.
        const int icon = metricCard(&blocks, "Resultat")->findChild<QLabel*>("metricIcon")->property("icon").toInt();
        EXPECT_EQ(icon == static_cast<int>(LineIcon::trendingUp), c.value >= 0) << c.value;
    }
}

// Rankings: five items at most, two-decimal texts keep ".00".
TEST(OperationsReportBlocksTest, RankingTexts)
{
    ProductAnalysis analysis;
    // Six products, one more than a ranking shows, so the row count of 5 proves the cut.
    for (int i = 0; i < 6; ++i)
        analysis.topSellingProducts.push_back(product("P" + std::to_string(i), 3, 12));
    // The remaining ranking gets no products, which is why the middle card must show its empty
    // text.
    analysis.reorderSuggestions = {product("R", 1, 12)};
    OperationsReportRankings rankings;
    rankings.setAnalysis(analysis, "FC", true);
    // Cards are checked by position: best sellers first, reorder suggestions last.
    const auto cards = rankings.findChildren<QWidget*>("rankingCard");
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->findChildren<QWidget*>("rankingRow").size(), 5);
    EXPECT_EQ(cards[0]->findChildren<QLabel*>("rankingDetail").first()->text(), "3.00 vendu(s)");
    EXPECT_EQ(cards[1]->findChild<QLabel*>("rankingEmpty")->text(), "Aucune donnee");
    // The last card shows stock, not sales: the product sold 1 and has 12 left, giving "12.00
    // stock".
    EXPECT_EQ(cards[2]->findChild<QLabel*>("rankingValue")->text(), "12.00 stock");
    EXPECT_EQ(cards[2]->findChild<QLabel*>("stockStatusChip")->text(), "NORMAL");
}

// Line parties and fallbacks on cards and in tables.
TEST(OperationsReportBlocksTest, LineCardsAndCells)
{
    OperationReportItem cash;
    cash.type = "MOUVEMENT_CAISSE";
    cash.nature = "SORTIE";
    cash.amount = 200;
    cash.date = "2026-03-02 08:00:00";
    // One space rather than empty text; none of it may show in the card or cells compared below.
    cash.reference = " ";
    // The time of day is dropped from the date, and a movement without a party shows "Tresorerie"
    // in its place.
    EXPECT_EQ(OperationLinesModel::card(cash, ReportSection::cash, "FC").subtitle, "2026-03-02  Tresorerie");
    // The amount is positive; the minus comes from the nature SORTIE.
    EXPECT_EQ(OperationLinesModel::card(cash, ReportSection::cash, "FC").value, "- 200 FC");
    EXPECT_EQ(OperationLinesModel::cellText(cash, ReportSection::cash, 2, "FC"), "-");
    EXPECT_EQ(OperationLinesModel::cellText(cash, ReportSection::cash, 4, "FC"), "-");

    OperationReportItem stock;
    stock.type = "MOUVEMENT_STOCK";
    // A stock line shows its quantity where the cash line showed money, so 2.5 becomes "2.50" with
    // no currency.
    stock.quantity = 2.5;
    EXPECT_TRUE(OperationLinesModel::card(stock, ReportSection::stock, "FC").subtitle.contains("Produit"));
    EXPECT_EQ(OperationLinesModel::card(stock, ReportSection::stock, "FC").value, "2.50");
    EXPECT_EQ(OperationLinesModel::cellText(stock, ReportSection::stock, 2, "FC"), "-");
    EXPECT_EQ(OperationLinesModel::iconFor(stock), LineIcon::box);
    // The quantity is optional, and a missing one reads "0" instead of leaving the value blank.
    stock.quantity.reset();
    EXPECT_EQ(OperationLinesModel::card(stock, ReportSection::stock, "FC").value, "0");

    OperationReportItem sale;
    sale.type = "VENTE";
    EXPECT_TRUE(OperationLinesModel::card(sale, ReportSection::commercial, "FC").subtitle.contains("Client occasionnel"));
    EXPECT_EQ(OperationLinesModel::cellText(sale, ReportSection::commercial, 1, "FC"), "Vente");
}

// Products: no suffix nor colour without reorder quantity; an empty coverage cell.
TEST(OperationsReportBlocksTest, ProductAdvice)
{
    const ProductPerformanceItem calm = product("A", 1, 5);
    EXPECT_EQ(ProductLinesModel::cellText(calm, ProductLinesModel::action, "FC"), "Surveiller");
    // Coverage was never set on this product, and an unknown coverage must stay blank rather than
    // read as zero days.
    EXPECT_EQ(ProductLinesModel::cellText(calm, ProductLinesModel::coverage, "FC"), "");
    EXPECT_FALSE(ProductLinesModel::card(calm, "FC").valueColor.isValid());
    // With a reorder quantity of 4 the table cell appends "Commander 4", the card spells the
    // advice out as a sentence, and the value gets a colour of its own.
    const ProductPerformanceItem low = product("B", 1, 5, 4);
    EXPECT_EQ(ProductLinesModel::cellText(low, ProductLinesModel::action, "FC"), "Surveiller  Commander 4");
    EXPECT_EQ(ProductLinesModel::card(low, "FC").value, "Surveiller. Quantite conseillee : 4.");
    EXPECT_TRUE(ProductLinesModel::card(low, "FC").valueColor.isValid());
}
