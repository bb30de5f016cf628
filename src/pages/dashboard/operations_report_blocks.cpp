/*
 * Lays out the report's main figures as three titled groups of cards. setSummary turns the summary
 * into lists of Metric values, with the texts already formatted and the accent already decided;
 * metricWrap arranges each list and metricCard draws one entry. The drawing code thus knows
 * nothing about the figures, and rules such as when a debt deserves a warning sit in setSummary
 * alone. Cards are not updated in place: each call builds them anew.
 */
#include "pages/dashboard/operations_report_blocks.h"

#include "pages/dashboard/operations_report_format.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/clear_layout.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <vector>

namespace {

// How urgent a figure is. It colours the icon and its tile, while the texts of the card keep the
// theme's colours.
enum class Accent { none, warning, alert };

// One card, ready to draw. The fields are filled by position in the lists of setSummary, so their
// order matters; the accent comes last with a default, which lets neutral figures leave it out.
struct Metric {
    QString label;
    QString value;
    QString caption;
    LineIcon icon;
    Accent accent = Accent::none;
};

// The two urgent levels have fixed colours; a neutral card follows the theme, which is why a
// widget is needed.
QColor accentColor(Accent accent, const QWidget* widget)
{
    switch (accent) {
    case Accent::alert:
        return OperationsReportFormat::kError;
    case Accent::warning:
        return OperationsReportFormat::kOrange700;
    case Accent::none:
        break;
    }
    return ThemeColors::primary(widget);
}

// Draws one metric: the icon tile at the top left, then label, value and caption stacked beside
// it. The accent and the icon are also set as properties, so they can be read back from the
// widgets without comparing colours or pixmaps.
QWidget* metricCard(const Metric& metric, bool wide, QWidget* parent)
{
    auto* card = new RoundedPanel(parent);
    card->setObjectName(QStringLiteral("metricCard"));
    const char* accentName = metric.accent == Accent::alert ? "alert" : metric.accent == Accent::warning ? "warning" : "none";
    card->setProperty("accent", QString::fromLatin1(accentName));
    card->setColors(ThemeColors::card(parent), ThemeColors::divider(parent));
    card->setRadius(12);
    // Only wrapped cards get the fixed width. In the single column they must stay free to stretch
    // with the page.
    if (wide)
        card->setFixedWidth(OperationsReportBlocks::kCardWidth);
    const QColor accent = accentColor(metric.accent, parent);
    const QColor text = ThemeColors::onSurface(parent);
    const QColor faded = ThemeColors::withOpacity(text, 0.65);
    auto* row = rowLayout(card, {12, 12, 12, 12}, 12);
    auto* icon = iconLabel(lineIcon(metric.icon, accent), 22, accent, card);
    icon->setObjectName(QStringLiteral("metricIcon"));
    icon->setProperty("icon", static_cast<int>(metric.icon));
    // Aligned to the top so that the icon stays beside the label when a long caption makes the
    // card taller.
    row->addWidget(RoundedPanel::tile(icon, 40, 10, ThemeColors::withOpacity(accent, 0.12), card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = plainLabel(metric.label, 12, QFont::Normal, faded, card);
    label->setObjectName(QStringLiteral("metricLabel"));
    auto* value = plainLabel(metric.value, 20, QFont::Bold, text, card);
    value->setObjectName(QStringLiteral("metricValue"));
    auto* caption = plainLabel(metric.caption, 11, QFont::Normal, faded, card);
    caption->setObjectName(QStringLiteral("metricCaption"));
    // Captions are the longest texts and break over several lines instead of widening the card.
    caption->setWordWrap(true);
    texts->addWidget(label);
    texts->addWidget(value);
    texts->addWidget(caption);
    row->addLayout(texts, 1);
    return card;
}

// The wide layout lets as many cards share a row as fit, with gaps of 10; the narrow one stacks
// them at full width. Either way the layout is installed on the box, which owns the cards, so
// removing the box removes them all.
QWidget* metricWrap(const std::vector<Metric>& metrics, bool wide, QWidget* parent)
{
    auto* box = new QWidget(parent);
    if (wide) {
        auto* wrap = new WrapLayout(10, box);
        wrap->setContentsMargins(0, 0, 0, 0);
        for (const Metric& metric : metrics)
            wrap->addWidget(metricCard(metric, true, box));
    } else {
        auto* column = columnLayout(box, {0, 0, 0, 0}, 10);
        for (const Metric& metric : metrics)
            column->addWidget(metricCard(metric, false, box));
    }
    return box;
}

// Expects a value that is already a percentage and does not multiply it: 12.34 gives "12.3", and
// 0.25 would read "0.3" or "0.2", not 25. The caller adds the percent sign.
QString rate(double value)
{
    return QString::number(value, 'f', 1);
}

} // namespace

// Only prepares the empty column; nothing is shown until setSummary is called.
OperationsReportBlocks::OperationsReportBlocks(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("operationsReportBlocks"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
}

// Static, so that other parts of the report can use the same title style. The parent supplies the
// theme's text colour as well as the ownership.
QWidget* OperationsReportBlocks::sectionTitle(const QString& text, QWidget* parent)
{
    auto* title = plainLabel(text.toUpper(), 12, QFont::Bold, ThemeColors::withOpacity(ThemeColors::onSurface(parent), 0.6),
                             parent);
    title->setObjectName(QStringLiteral("reportBlockTitle"));
    return title;
}

// Rebuilds the whole content, also when only the width changes, because the wide flag shapes both
// the cards and their arrangement. The column is cleared first; otherwise a second call would add
// its blocks below those of the first.
void OperationsReportBlocks::setSummary(const OperationsReportSummary& s, const QString& currency, bool wide)
{
    clearLayout(m_column);
    // Holds the currency by reference, which is enough because the lambda is used only during this
    // call. The Metric values keep finished strings.
    const auto money = [&currency](double value) { return OperationsReportFormat::money(value, currency); };
    const auto count = [](std::int64_t value) { return QString::number(value); };
    // Expenses carry the alert colour whatever their amount. The balance turns to alert only below
    // zero, and receivables to warning only above zero, so a balance or debt of exactly 0 stays
    // neutral.
    const std::vector<Metric> commercial = {
        {QStringLiteral("Chiffre daffaires"), money(s.salesTotal), count(s.salesCount) + QStringLiteral(" vente(s)"),
         LineIcon::pointOfSale},
        {QStringLiteral("Montant encaisse"), money(s.collectedTotal), QStringLiteral("Paiements recus"), LineIcon::banknotes},
        {QStringLiteral("Depenses validees"), money(s.expensesTotal),
         count(s.expensesCount) + QStringLiteral(" depense(s)"), LineIcon::receipt, Accent::alert},
        {QStringLiteral("Solde commercial"), money(s.commercialNetTotal), QStringLiteral("Ventes moins depenses"),
         LineIcon::trendingUp, s.commercialNetTotal < 0 ? Accent::alert : Accent::none},
        {QStringLiteral("Creances clients"), money(s.receivablesTotal), QStringLiteral("Reste a encaisser"),
         LineIcon::hourglass, s.receivablesTotal > 0 ? Accent::warning : Accent::none},
        {QStringLiteral("Ticket moyen"), money(s.averageTicket), QStringLiteral("Valeur moyenne par vente"),
         LineIcon::chart},
    };
    // Zero counts as positive: a result of 0 shows the rising icon without an accent. The flag
    // drives icon and accent together so that they cannot disagree.
    const bool netPositive = s.netResultTotal >= 0;
    // The net result takes its title from the summary rather than from a fixed text. The caption
    // of the purchases depends on financeDataComplete, which tells the reader whether the amount
    // covers the period or is still to be completed.
    const std::vector<Metric> financial = {
        {QStringLiteral("Marge commerciale"), money(s.grossMarginTotal),
         QStringLiteral("Apres cout des produits vendus (%1 %)").arg(rate(s.grossMarginRate)), LineIcon::lineChart,
         s.grossMarginTotal < 0 ? Accent::alert : Accent::none},
        {QString::fromStdString(s.resultLabel), money(s.netResultTotal),
         QStringLiteral("Apres produits vendus et depenses (%1 %)").arg(rate(s.netMarginRate)),
         netPositive ? LineIcon::trendingUp : LineIcon::arrowDown, netPositive ? Accent::none : Accent::alert},
        {QStringLiteral("Achats et investissements"), money(s.purchasesInvestmentTotal),
         s.financeDataComplete ? QStringLiteral("Achats valides sur la periode") : QStringLiteral("Complete apres connexion"),
         LineIcon::storefront},
        {QStringLiteral("Cout des produits vendus"), money(s.costOfGoodsSoldTotal),
         QStringLiteral("Cout dachat estime des articles vendus"), LineIcon::box},
        {QStringLiteral("Ecart dencaissement"), money(s.collectionGapTotal), QStringLiteral("Ventes non encore encaissees"),
         LineIcon::wallet, s.collectionGapTotal > 0 ? Accent::warning : Accent::none},
        {QStringLiteral("Valeur du stock restant"), money(s.remainingStockValue), QStringLiteral("Valorisation au prix dachat"),
         LineIcon::warehouse},
    };
    // Quantities go through quantityValue, which drops empty decimals, and counts through the
    // integer helper. A single product out of stock is enough for the alert, and a single one to
    // reorder for the warning.
    const std::vector<Metric> products = {
        {QStringLiteral("Unites vendues"), OperationsReportFormat::quantityValue(s.unitsSold), QStringLiteral("Sur la periode"),
         LineIcon::cart},
        {QStringLiteral("Produits vendus"), count(s.productsSoldCount),
         count(s.activeProductsCount) + QStringLiteral(" produit(s) actif(s)"), LineIcon::tag},
        {QStringLiteral("Stock disponible"), OperationsReportFormat::quantityValue(s.stockUnitsTotal),
         QStringLiteral("Unites restantes"), LineIcon::box},
        {QStringLiteral("Valeur du stock"), money(s.stockPurchaseValue), QStringLiteral("Valorisation au prix dachat"),
         LineIcon::warehouse},
        {QStringLiteral("Ruptures"), count(s.outOfStockCount), QStringLiteral("Produits indisponibles"), LineIcon::warning,
         s.outOfStockCount > 0 ? Accent::alert : Accent::none},
        {QStringLiteral("A commander"), count(s.reorderProductsCount), QStringLiteral("Reapprovisionnement conseille"),
         LineIcon::cart, s.reorderProductsCount > 0 ? Accent::warning : Accent::none},
    };
    // The order of these calls is the order on screen, each title directly above its cards.
    m_column->addWidget(sectionTitle(QStringLiteral("Resultats commerciaux"), this));
    m_column->addWidget(metricWrap(commercial, wide, this));
    m_column->addWidget(sectionTitle(QStringLiteral("Lecture financiere"), this));
    m_column->addWidget(metricWrap(financial, wide, this));
    m_column->addWidget(sectionTitle(QStringLiteral("Performance produits et disponibilite"), this));
    m_column->addWidget(metricWrap(products, wide, this));
}
