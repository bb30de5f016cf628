#include "pages/dashboard/dashboard_chart_cards.h"
#include "pages/dashboard/dashboard_line_chart.h"
#include "pages/dashboard/dashboard_pie_chart.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
const QSizeF kBox(400, 220);

} // namespace

// One point above 0: at the middle of the width and the top of the plot area.
TEST(DashboardLineChartTest, SinglePointAtMiddleTop)
{
    const auto g = DashboardLineChart::geometry({250}, kBox);
    ASSERT_EQ(g.points.size(), 1u);
    EXPECT_EQ(g.plot, QRectF(QPointF(8, 8), QPointF(392, 194)));
    EXPECT_DOUBLE_EQ(g.points[0].x(), 200);
    EXPECT_DOUBLE_EQ(g.points[0].y(), 8);
}

// Points spread over the width; negatives on the bottom edge; nothing without a positive value.
TEST(DashboardLineChartTest, ScalingAndNothingToDraw)
{
    const auto g = DashboardLineChart::geometry({100, -50, 50}, kBox);
    ASSERT_EQ(g.points.size(), 3u);
    EXPECT_DOUBLE_EQ(g.points[0].x(), 8);
    EXPECT_DOUBLE_EQ(g.points[2].x(), 392);
    EXPECT_DOUBLE_EQ(g.points[0].y(), 8);
    EXPECT_DOUBLE_EQ(g.points[1].y(), 194);
    EXPECT_DOUBLE_EQ(g.points[2].y(), 101);
    EXPECT_TRUE(DashboardLineChart::geometry({0, 0, -3}, kBox).points.empty());
    EXPECT_TRUE(DashboardLineChart::geometry({}, kBox).points.empty());
}

// The "Dernier point" box stays at least 8 from the left and 16 from the top.
TEST(DashboardLineChartTest, LabelBoxStaysInside)
{
    // A single high point in a narrow box: the box would start left of 0 and above the top.
    const auto narrow = DashboardLineChart::geometry({10}, QSizeF(120, 220));
    EXPECT_DOUBLE_EQ(narrow.labelBox.left(), 8);
    EXPECT_DOUBLE_EQ(narrow.labelBox.top(), 16);
    EXPECT_DOUBLE_EQ(narrow.labelBox.width(), 0.42 * 120);
    EXPECT_DOUBLE_EQ(narrow.labelBox.height(), 62);
    // The last point at the right edge: the box ends left of it, at most at right - width.
    const auto wide = DashboardLineChart::geometry({10, 0}, kBox);
    EXPECT_DOUBLE_EQ(wide.labelBox.width(), 142);
    EXPECT_DOUBLE_EQ(wide.labelBox.left(), 392 - 142 - 12);
    EXPECT_DOUBLE_EQ(wide.labelBox.top(), 194 - 80);
}

// Rows 75 and 25: three quarters then a quarter, from the top, clockwise.
TEST(DashboardPieChartTest, SlicesAndPercentages)
{
    const auto g = DashboardPieChart::geometry({75, 25}, QSizeF(210, 210));
    EXPECT_DOUBLE_EQ(g.circle.width(), 178);
    ASSERT_EQ(g.slices.size(), 2u);
    EXPECT_DOUBLE_EQ(g.slices[0].start, -kPi / 2);
    EXPECT_DOUBLE_EQ(g.slices[0].sweep, 1.5 * kPi);
    EXPECT_DOUBLE_EQ(g.slices[1].sweep, 0.5 * kPi);
    EXPECT_EQ(g.slices[0].percent, "75%");
    EXPECT_EQ(g.slices[1].percent, "25%");
    // The label sits 0.58 × D from the centre, at the slice's middle angle.
    const QPointF centre = g.circle.center();
    EXPECT_NEAR(std::hypot(g.slices[1].labelCentre.x() - centre.x(), g.slices[1].labelCentre.y() - centre.y()),
                0.58 * 178, 1e-9);

    const auto equal = DashboardPieChart::geometry({1, 1, 1}, QSizeF(210, 210));
    for (const auto& slice : equal.slices)
        EXPECT_EQ(slice.percent, "33%");

    // A zero row draws no slice but writes 0% at its starting angle.
    const auto zero = DashboardPieChart::geometry({50, 0, 50}, QSizeF(210, 210));
    EXPECT_DOUBLE_EQ(zero.slices[1].sweep, 0);
    EXPECT_DOUBLE_EQ(zero.slices[1].start, kPi / 2);
    EXPECT_EQ(zero.slices[1].percent, "0%");
    EXPECT_TRUE(DashboardPieChart::geometry({0, 0}, QSizeF(210, 210)).slices.empty());
}

// The cards: empty messages without data; six rows take the palette round again.
TEST(DashboardChartCardsTest, EmptyMessagesAndPalette)
{
    QWidget host;
    std::unique_ptr<QWidget> flat(DashboardChartCards::revenueCard(
        Json::parse(R"({"ca_evolution_30j":[{"label":"01/12","value":0},{"label":"02/12","value":"0"}]})"), "FC", &host));
    EXPECT_EQ(flat->findChild<QLabel*>("emptyChart")->text(), "Les donnees apparaAtront apres vos ventes.");
    EXPECT_EQ(flat->findChild<QWidget*>("revenueChart"), nullptr);

    std::unique_ptr<QWidget> none(
        DashboardChartCards::paymentSplitCard(Json::parse(R"({"payment_split":[{"label":"Carte","value":0}]})"), &host));
    EXPECT_EQ(none->findChild<QLabel*>("emptyChart")->text(), "Aucun paiement recent a repartir.");

    std::unique_ptr<QWidget> six(DashboardChartCards::paymentSplitCard(
        Json::parse(R"({"payment_split":[{"label":"A","value":1},{"label":"B","value":1},{"value":1},)"
                    R"({"label":"D","value":1},{"label":"E","value":1},{"label":"F","value":1}]})"),
        &host));
    const auto swatches = six->findChildren<QWidget*>("legendSwatch");
    ASSERT_EQ(swatches.size(), 6);
    EXPECT_EQ(swatches[5]->property("swatchColor"), swatches[0]->property("swatchColor"));
    EXPECT_NE(swatches[1]->property("swatchColor"), swatches[0]->property("swatchColor"));
    const auto labels = six->findChildren<QLabel*>("legendLabel");
    EXPECT_EQ(labels[2]->text(), "Paiement");
    EXPECT_NE(six->findChild<QWidget*>("paymentDonut"), nullptr);
}
