/*
 * Draws an organisation type as a selectable card with an icon, a label, a short description and a
 * check mark. The constructor lays out the child widgets, while paintEvent() paints the background
 * and border behind them from the selected and focus states. The card does not select itself when
 * clicked: its owner listens to clicked() and calls setSelected().
 */
#include "pages/entry/organization_card.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Codes without an icon of their own get the storefront, so a new type still has a picture.
LineIcon iconFor(const QString& code)
{
    if (code == QLatin1String("cabinet_comptable"))
        return LineIcon::banknotes;
    if (code == QLatin1String("cabinet_fiscaliste"))
        return LineIcon::receipt;
    return LineIcon::storefront;
}

} // namespace

OrganizationCard::OrganizationCard(OrganizationTypeOption option, QWidget* parent)
    : QAbstractButton(parent)
    , m_option(std::move(option))
{
    setObjectName(QStringLiteral("organizationCard_") + m_option.code);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent() does not draw this text; the visible label is a child widget. As the button's
    // text it still serves accessibility tools.
    setText(m_option.label);
    const QColor ink = ThemeColors::onSurface(this);
    const QColor primary = ThemeColors::primary(this);

    auto* row = rowLayout(this, {14, 12, 14, 12}, 12);
    row->addWidget(iconLabel(lineIcon(iconFor(m_option.code)), 24, primary, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* label = plainLabel(m_option.label, 15, QFont::Bold, ink, this);
    label->setObjectName(QStringLiteral("organizationLabel"));
    texts->addWidget(label);
    auto* description = plainLabel(m_option.description, 12, QFont::Normal, ThemeColors::withOpacity(ink, 0.65), this);
    description->setObjectName(QStringLiteral("organizationDescription"));
    description->setWordWrap(true);
    // Caps the description at two lines: a line spacing of 15 gives 32 pixels.
    description->setMaximumHeight(QFontMetrics(description->font()).lineSpacing() * 2 + 2);
    texts->addWidget(description);
    row->addLayout(texts, 1);
    m_check = iconLabel(lineIcon(LineIcon::checkCircle), 22, primary, this);
    m_check->setObjectName(QStringLiteral("organizationCheck"));
    m_check->setVisible(false);
    row->addWidget(m_check, 0, Qt::AlignTop);
}

// update() is needed because the fill and the border depend on m_selected.
void OrganizationCard::setSelected(bool selected)
{
    m_selected = selected;
    m_check->setVisible(selected);
    update();
}

QSize OrganizationCard::sizeHint() const
{
    return layout()->sizeHint();
}

void OrganizationCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ThemeColors::primary(this);
    const QColor fill = m_selected ? ThemeColors::withOpacity(primary, 0.10) : ThemeColors::card(this);
    // Focus alone colours the border but keeps it thin, so it stays distinct from selection.
    const QColor border = m_selected || hasFocus() ? primary : ThemeColors::withOpacity(ThemeColors::divider(this), 0.8);
    painter.setPen(QPen(border, m_selected ? 2.0 : 1.0));
    painter.setBrush(fill);
    // The inset of 1 keeps the 2-pixel border, centred on the outline, inside the widget: at width
    // 100 the outline runs from 1 to 99 and the stroke from 0 to 100.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
}
