/*
 * Places key-figure cards by hand, without a layout of its own. The width decides the number of
 * cards per row, that gives the number of rows, and the rows give the height. `heightForWidth`
 * holds this rule for the parent's layout as well as for `resizeEvent`, which moves the cards and
 * then corrects the height.
 */
#include "pages/dashboard/dashboard_kpi_grid.h"

#include "pages/dashboard/dashboard_card.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/rounded_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

DashboardKpiGrid::DashboardKpiGrid(const QList<CardData>& cards, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("kpiGrid"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (const CardData& data : cards)
        m_cards.append(card(data));
}

QWidget* DashboardKpiGrid::card(const CardData& data)
{
    auto* frame = new DashboardCard(16, this);
    frame->setObjectName(QStringLiteral("kpiCard"));
    const QColor ink = ThemeColors::onSurface(this);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* title = DashboardCard::lines(data.title.toUpper(), 11, QFont::DemiBold, ThemeColors::withOpacity(ink, 0.6), 1, frame);
    title->setObjectName(QStringLiteral("kpiTitle"));
    // A minimum of 1 lets the label shrink and cut its text in a narrow card; the value and the
    // caption do the same.
    title->setMinimumWidth(1);
    top->addWidget(title, 1, Qt::AlignTop);
    top->addWidget(RoundedPanel::tile(iconLabel(data.icon, 20, data.accent, frame), 36, 10,
                                      ThemeColors::withOpacity(data.accent, 0.14), frame),
                   0, Qt::AlignTop);
    frame->content()->addLayout(top);
    // The stretch pushes the value and caption to the bottom, so they line up across cards of
    // equal height.
    frame->content()->addStretch(1);

    auto* value = DashboardCard::lines(data.value, 24, QFont::Bold, ink, 1, frame);
    value->setObjectName(QStringLiteral("kpiValue"));
    value->setMinimumWidth(1);
    frame->content()->addWidget(value);
    auto* caption = DashboardCard::lines(data.caption, 12, QFont::Normal, ThemeColors::withOpacity(ink, 0.6), 1, frame);
    caption->setObjectName(QStringLiteral("kpiCaption"));
    caption->setMinimumWidth(1);
    frame->content()->addWidget(caption);
    return frame;
}

int DashboardKpiGrid::cardsPerRow(int width)
{
    return width >= kWideWidth ? 4 : 2;
}

int DashboardKpiGrid::heightForWidth(int width) const
{
    const int perRow = cardsPerRow(width);
    // Division rounded up: four cards at two per row give (4 + 1) / 2 = 2 rows, so the height is 2
    // * 146 + 12 = 304. With no cards the `max` below keeps the gap from going negative.
    const int rows = (static_cast<int>(m_cards.size()) + perRow - 1) / perRow;
    return rows * kCardHeight + std::max(0, rows - 1) * kGap;
}

QSize DashboardKpiGrid::sizeHint() const
{
    return {kWideWidth, heightForWidth(kWideWidth)};
}

QSize DashboardKpiGrid::minimumSizeHint() const
{
    // A width of 0 selects two per row, the layout that goes with two cards of 120 and one gap,
    // 252 in all.
    return {2 * 120 + kGap, heightForWidth(0)};
}

void DashboardKpiGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The positions depend on the width alone, so they can be set before the height is right.
    // Fixing the height sends another resize event; the comparison below then finds equal heights
    // and ends the cycle.
    placeCards();
    // The height follows the number of rows.
    if (height() != heightForWidth(width()))
        setFixedHeight(heightForWidth(width()));
}

void DashboardKpiGrid::placeCards()
{
    const int perRow = cardsPerRow();
    // The gaps are taken off first: at 860 wide, (860 - 36) / 4 = 206. Pixels left over by the
    // integer division stay empty at the right.
    const int cardWidth = (width() - (perRow - 1) * kGap) / perRow;
    for (int i = 0; i < m_cards.size(); ++i) {
        const int row = i / perRow;
        const int column = i % perRow;
        m_cards[i]->setGeometry(column * (cardWidth + kGap), row * (kCardHeight + kGap), cardWidth, kCardHeight);
    }
}
