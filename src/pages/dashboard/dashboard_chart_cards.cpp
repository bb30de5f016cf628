/*
 * Turns the key-figure JSON into two ready cards. Both follow the same path: a titled frame, a
 * lenient read of a list, a test that something positive can be drawn, then either the chart or a
 * message in its place. The colours of the charts and the legend are taken from the parent's theme
 * while the card is built and handed on as values. Neither card keeps the JSON reference it was
 * given.
 */
#include "pages/dashboard/dashboard_chart_cards.h"

#include "core/utils/product_id_utils.h"
#include "pages/dashboard/dashboard_card.h"
#include "pages/dashboard/dashboard_format.h"
#include "pages/dashboard/dashboard_line_chart.h"
#include "pages/dashboard/dashboard_pie_chart.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using F = DashboardFormat;

const QColor kChartTeal(0x00, 0x89, 0x7B);
const QColor kChartGreen(0x2E, 0x7D, 0x32);
const QColor kChartOrange(0xEF, 0x6C, 0x00);

// Returns the frame with its heading already in place, so whatever the caller adds to `content()`
// lands under the title and a gap of 14.
DashboardCard* chartCard(const QString& objectName, const QString& title, const QString& subtitle, QWidget* parent)
{
    auto* card = new DashboardCard(18, parent);
    card->setObjectName(objectName);
    card->content()->addWidget(DashboardCard::panelTitle(title, subtitle, card));
    card->content()->addSpacing(14);
    return card;
}

} // namespace

QWidget* DashboardChartCards::revenueCard(const Json& kpis, const QString& currency, QWidget* parent)
{
    auto* card = chartCard(QStringLiteral("revenueCard"), QStringLiteral("Evolution du chiffre d'affaires"),
                           QStringLiteral("Tendance recente"), parent);
    // Not const, because the list is moved into the chart at the end; the values must be read from
    // it before that.
    std::vector<Json> points = F::listMap(F::field(kpis, "ca_evolution_30j"));
    const std::vector<double> values = DashboardLineChart::valuesOf(points);
    // One positive value is enough. This matches the chart's own geometry, which yields no points
    // when the largest value is 0 or less, so such a list gets the message instead of a blank
    // area.
    const bool drawable = std::any_of(values.begin(), values.end(), [](double value) { return value > 0; });
    if (!drawable) {
        card->content()->addWidget(DashboardCard::emptyChart(QStringLiteral("Les donnees apparaAtront apres vos ventes."),
                                                             DashboardLineChart::kHeight, card));
        return card;
    }
    const QColor ink = ThemeColors::onSurface(parent);
    const bool dark = ThemeColors::isDark(parent);
    DashboardLineChart::Colors colors{ThemeColors::primary(parent),
                                      ThemeColors::withOpacity(ink, dark ? 0.16 : 0.10),
                                      ThemeColors::withOpacity(ink, 0.24),
                                      ThemeColors::withOpacity(ink, 0.62),
                                      ThemeColors::card(parent),
                                      ThemeColors::withOpacity(ink, 0.54)};
    // The formatter captures the currency by value because the chart calls it at each paint, after
    // the reference passed to this method may be gone.
    card->content()->addWidget(new DashboardLineChart(
        std::move(points), colors, [currency](double value) { return F::formatCurrency(Json(value), currency); }, card));
    return card;
}

QWidget* DashboardChartCards::paymentSplitCard(const Json& kpis, QWidget* parent)
{
    auto* card = chartCard(QStringLiteral("paymentSplitCard"), QStringLiteral("Repartition des paiements"),
                           QStringLiteral("Lecture des encaissements"), parent);
    const std::vector<Json> rows = F::listMap(F::field(kpis, "payment_split"));
    std::vector<double> values;
    double total = 0;
    for (const Json& row : rows) {
        // A missing or unreadable value counts as 0 but the row stays, so `values` and `rows` keep
        // the same indexes.
        values.push_back(safeDouble(F::field(row, "value")));
        total += values.back();
    }
    // Shares need a positive sum. Rows of 50 and -50 add up to 0 and give the message too,
    // although one of them is positive.
    if (rows.empty() || total <= 0) {
        card->content()->addWidget(
            DashboardCard::emptyChart(QStringLiteral("Aucun paiement recent a repartir."), 120, card));
        return card;
    }
    // The donut and the legend loop use this one list, in this order; changing it for one only
    // would break the match between the two.
    const std::vector<QColor> palette = {kChartTeal, ThemeColors::primary(parent), kChartOrange, ThemeColors::secondary(parent),
                                         kChartGreen};
    auto* donut = new DashboardPieChart(values,
                                        {palette, DashboardCard::panelColor(parent), ThemeColors::card(parent),
                                         ThemeColors::onSurface(parent)},
                                        card);
    card->content()->addWidget(donut, 0, Qt::AlignHCenter);
    card->content()->addSpacing(12);

    auto* legend = new QWidget(card);
    legend->setObjectName(QStringLiteral("paymentLegend"));
    auto* wrap = new WrapLayout(12, legend);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QWidget(legend);
        item->setObjectName(QStringLiteral("legendItem"));
        auto* line = rowLayout(item, {0, 0, 0, 0}, 6);
        auto* swatch = new RoundedPanel(item);
        swatch->setRadius(3);
        // Colours repeat after five rows: the sixth has i = 5, and 5 % 5 = 0 gives the teal again.
        const QColor colour = palette.at(i % palette.size());
        swatch->setColors(colour, colour);
        swatch->setFixedSize(13, 13);
        swatch->setObjectName(QStringLiteral("legendSwatch"));
        swatch->setProperty("swatchColor", colour);
        line->addWidget(swatch);
        // The fallback word replaces a missing or null label only; an empty string is not null and
        // does not trigger it.
        auto* label = plainLabel(F::text(F::field(rows[i], "label"), QStringLiteral("Paiement")), 12, QFont::Medium,
                                 ThemeColors::onSurface(parent), item);
        label->setObjectName(QStringLiteral("legendLabel"));
        line->addWidget(label);
        wrap->addWidget(item);
    }
    card->content()->addWidget(legend);
    return card;
}
