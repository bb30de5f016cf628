/*
 * Builds a header whose actions widget moves between the title row and the column under it. The
 * constructor places it in the row; each resize then compares the inner width with kWideWidth and
 * calls placeActions() when the side has to change. m_beside remembers the current place.
 */
#include "widgets/compact_tiravend_header.h"

#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/wrap_layout.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kBadgeSize = 40;
constexpr int kWrapSpacing = 8;
constexpr int kBesideGap = 8;
constexpr int kBelowGap = 4;

} // namespace

CompactTiravendHeader::CompactTiravendHeader(const QString& title, const QString& subtitle, const QIcon& icon,
    const QList<QWidget*>& actions, QWidget* parent)
    : RoundedPanel(parent)
    , m_topRow(new QHBoxLayout)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("compactHeader"));
    const QColor primary = ThemeColors::primary(this);
    setColors(ThemeColors::withOpacity(primary, 0.09), ThemeColors::withOpacity(primary, 0.16));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_column->setSpacing(kBelowGap);
    m_column->addLayout(m_topRow);

    m_topRow->setSpacing(0);
    m_topRow->addWidget(RoundedPanel::tile(iconLabel(icon, 16, primary, this), kBadgeSize, 10,
                                           ThemeColors::withOpacity(primary, 0.13), this),
                        0, Qt::AlignVCenter);
    m_topRow->addSpacing(11);

    m_topRow->addLayout(titleBlock(title, 22, subtitle, 0.67, 3, this), 1);

    // Without actions m_actions stays null and m_beside false, which is why resizeEvent() tests
    // the pointer before moving anything.
    if (actions.isEmpty())
        return;
    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("headerActions"));
    auto* wrap = new WrapLayout(kWrapSpacing, m_actions);
    for (QWidget* action : actions)
        wrap->addWidget(action);
    // This is a starting place; a resize event that finds too little room moves the actions below.
    placeActions(true);
}

void CompactTiravendHeader::resizeEvent(QResizeEvent* event)
{
    RoundedPanel::resizeEvent(event);
    // The room inside the frame's padding decides, as the header's own layout sees it.
    const bool beside = width() - 2 * kPadding >= kWideWidth;
    // With 6 of padding on each side the limit is a width of 692: 692 - 12 = 680 stands beside,
    // 691 goes below.
    if (m_actions != nullptr && beside != m_beside)
        placeActions(beside);
}

void CompactTiravendHeader::placeActions(bool beside)
{
    m_beside = beside;
    // removeWidget() does nothing on a layout that does not hold the widget, so both can be called
    // whatever the previous place.
    m_topRow->removeWidget(m_actions);
    m_column->removeWidget(m_actions);
    // The spacer before the actions in the row is the last item when present.
    if (QLayoutItem* last = m_topRow->itemAt(m_topRow->count() - 1); last != nullptr && last->spacerItem() != nullptr)
        delete m_topRow->takeAt(m_topRow->count() - 1);
    if (beside) {
        // This gap belongs to the actions and is removed with them above; otherwise every return
        // to the row would add another.
        m_topRow->addSpacing(kBesideGap);
        m_topRow->addWidget(m_actions, 0, Qt::AlignVCenter);
    } else {
        m_column->addWidget(m_actions);
    }
}
