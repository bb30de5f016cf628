/*
 * Builds a clickable card out of child labels in a layout, while the button itself paints only the
 * background, border and focus ring. The constructor arranges the children for one of two shapes,
 * and lines added later go into a nested layout that both shapes contain. Mouse events pass
 * through the labels and the leading widget, so the press, hover and click state stays with the
 * card, and painting reads it from there.
 */
#include "widgets/action_card.h"

#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// Ends with an ellipsis past `maxLines`, so a long text never widens the card.
QLabel* elidedCardLabel(const QString& text, int maxLines = 1)
{
    auto* label = new ElidingLabel(maxLines);
    label->setFullText(text);
    // Clicks go through to the card.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

ActionCard::ActionCard(QWidget* leading, const QString& title, Shape shape, QWidget* parent)
    : QAbstractButton(parent)
    , m_title(elidedCardLabel(title))
    , m_lines(new QVBoxLayout)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Narrower than its text when space is short: the lines elide.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The base class's text is not painted: the child label shows the title.
    setText(title);
    setAccessibleName(title);
    QFont bold = m_title->font();
    bold.setWeight(QFont::Bold);
    m_title->setFont(bold);
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(2);
    // Otherwise the leading widget, not the card, would be the target of a press on it.
    if (leading != nullptr)
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The tile shape returns early and so has no chevron, but it still includes the layout for
    // added lines, so `addLine` works in both shapes.
    if (shape == Shape::tile) {
        auto* column = columnLayout(this, {8, 10, 8, 10}, 6);
        if (leading != nullptr)
            column->addWidget(leading, 0, Qt::AlignHCenter);
        m_title->setAlignment(Qt::AlignCenter);
        column->addWidget(m_title);
        column->addLayout(m_lines);
        return;
    }
    auto* row = rowLayout(this, {12, 10, 10, 10}, 12);
    if (leading != nullptr)
        row->addWidget(leading, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(m_title);
    text->addLayout(m_lines);
    // The stretch of 1 gives the text column the spare width, which keeps the chevron at the right
    // edge.
    row->addLayout(text, 1);
    auto* chevron = new QLabel;
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setPixmap(lineIcon(LineIcon::chevronRight, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.5))
                           .pixmap(18, 18));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

QLabel* ActionCard::addLine(const QString& text, int maxLines, const QColor& color)
{
    auto* line = elidedCardLabel(text, maxLines);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText,
                     color.isValid() ? color : ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.62));
    line->setPalette(palette);
    // The layout makes the card the parent of the label, so the returned pointer is for later
    // changes and the card deletes it.
    m_lines->addWidget(line);
    return line;
}

QString ActionCard::title() const
{
    // The cast holds because the constructor makes `m_title` with `elidedCardLabel`, which creates
    // an ElidingLabel. The full text is asked for since the visible one may be cut.
    return static_cast<ElidingLabel*>(m_title)->fullText();
}

QWidget* ActionCard::iconTile(const QIcon& icon, const QColor& color, int side)
{
    auto* tile = new QLabel;
    tile->setObjectName(QStringLiteral("actionCardTile"));
    tile->setFixedSize(side, side);
    tile->setAlignment(Qt::AlignCenter);
    // The alpha must be written out with HexArgb, as the default colour name drops it and the tint
    // would turn opaque. For a side of 40 the corner radius is 10 and the icon is 20 pixels wide.
    tile->setStyleSheet(QStringLiteral("#actionCardTile { background: %1; border-radius: %2px; }")
                            .arg(ThemeColors::withOpacity(color, 0.13).name(QColor::HexArgb))
                            .arg(side / 4));
    tile->setPixmap(icon.pixmap(side / 2, side / 2));
    return tile;
}

QWidget* ActionCard::initialsAvatar(const QString& initials, const QColor& color, const QString& name, int side)
{
    auto* avatar = new QLabel(initials);
    avatar->setObjectName(name);
    avatar->setTextFormat(Qt::PlainText);
    avatar->setFixedSize(side, side);
    avatar->setAlignment(Qt::AlignCenter);
    // `name` is both the object name and the style selector, so the two must stay equal for the
    // style to apply. With a side of 44 the radius is 22, which makes a full disc, and the font is
    // 17 pixels (88 / 5, rounded down).
    avatar->setStyleSheet(QStringLiteral("#%1 { background: %2; color: white; border-radius: %3px; "
                                         "font-weight: 800; font-size: %4px; }")
                              .arg(name, color.name())
                              .arg(side / 2)
                              .arg(side * 2 / 5));
    return avatar;
}

QSize ActionCard::sizeHint() const
{
    // The vertical size policy is Fixed, so this hint sets the card's height and each added line
    // raises it. It relies on the constructor having installed a layout.
    return layout()->sizeHint();
}

QSize ActionCard::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void ActionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ThemeColors::primary(this);
    QColor fill = ThemeColors::card(this);
    if (isDown())
        fill = ThemeColors::withOpacity(primary, 0.10);
    else if (m_hovered)
        fill = ThemeColors::withOpacity(primary, 0.05);
    QPainterPath path;
    // The inset of 1 leaves room for the outer half of the 2-pixel focus pen, which would
    // otherwise be clipped at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
    // The opaque card colour goes first because the pressed and hovered fills are nearly
    // transparent and would let the parent show through. Pressed wins over hovered.
    painter.fillPath(path, ThemeColors::card(this));
    painter.fillPath(path, fill);
    // The focus ring is the keyboard user's only sign of where Enter goes.
    painter.setPen(hasFocus() ? QPen(primary, 2) : QPen(ThemeColors::divider(this), 1));
    painter.drawPath(path);
}

void ActionCard::keyPressEvent(QKeyEvent* event)
{
    // Return is the main key and Enter the keypad one. The event stays accepted, so it doesn't
    // travel on to a parent such as a dialog with a default button. Space is left to the base
    // class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ActionCard::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ActionCard::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
