/*
 * Draws a selectable tile whose look depends on a single number, the highlight, which runs from 0
 * (plain) to 1 (selected). setSelected() records the new state and sends the highlight towards its
 * end value; each animation step stores the value and asks for a repaint, and paintEvent() derives
 * the fill, outline and check mark from it. A click does not select the tile by itself: the owner
 * has to call setSelected(). The size hints and the painting share the same constants, so a change
 * to the layout must be made in both.
 */
#include "pages/account/settings_theme_tile.h"

#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kTilePadding = 12;
constexpr int kIconBox = 36;
constexpr int kCheckSize = 20;
constexpr qreal kRadius = 14;

// Moves each channel, alpha included, in a straight line: amount 0 gives `from`, 1 gives `to`, and
// 0.25 a quarter of the way between them.
QColor mix(const QColor& from, const QColor& to, qreal amount)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
        from.greenF() + (to.greenF() - from.greenF()) * amount, from.blueF() + (to.blueF() - from.blueF()) * amount,
        from.alphaF() + (to.alphaF() - from.alphaF()) * amount);
}

QPixmap tinted(const QIcon& icon, int size, const QColor& color)
{
    QPixmap pixmap = icon.pixmap(size, size);
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha and replaces its colour, so the fill only lands where the
    // icon has pixels.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

} // namespace

SettingsThemeTile::SettingsThemeTile(ThemeMode mode, const QString& label, const QString& line, const QIcon& icon,
    QWidget* parent)
    : QAbstractButton(parent)
    , m_mode(mode)
    , m_line(line)
{
    setText(label);
    setIcon(icon);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
    setAccessibleDescription(line);
    m_animation.setDuration(int(kHighlightDuration.count()));
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_highlight = value.toReal();
        update();
    });
}

void SettingsThemeTile::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_animation.stop();
    // Starting from the highlight as drawn now, not from 0 or 1, lets a reversal halfway through
    // continue without a jump.
    m_animation.setStartValue(m_highlight);
    m_animation.setEndValue(selected ? 1.0 : 0.0);
    // Hidden tiles (the first layout) take the end state at once.
    if (isVisible()) {
        m_animation.start();
    } else {
        m_highlight = selected ? 1.0 : 0.0;
        update();
    }
}

QSize SettingsThemeTile::sizeHint() const
{
    // The label is painted in bold, so it has to be measured in bold too; the wider of the two
    // lines sets the width.
    QFont bold = font();
    bold.setBold(true);
    const int textWidth = std::max(QFontMetrics(bold).horizontalAdvance(text()), fontMetrics().horizontalAdvance(m_line));
    const int height = std::max(kIconBox, QFontMetrics(bold).height() + fontMetrics().height() + 4) + 2 * kTilePadding;
    return {kTilePadding * 3 + kIconBox + textWidth + kCheckSize + 8, height};
}

QSize SettingsThemeTile::minimumSizeHint() const
{
    // The text gets no room of its own here: 36 + 20 + 48 = 104 px wide, and paintEvent() elides
    // both lines to fit.
    return {kIconBox + kCheckSize + 4 * kTilePadding, sizeHint().height()};
}

void SettingsThemeTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ThemeColors::primary(this);
    const QColor ink = ThemeColors::onSurface(this);
    // The outline grows to 2 px and is centred on its path, so a 1 px inset keeps it inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);

    QPainterPath frame;
    frame.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(frame, mix(ThemeColors::card(this), ThemeColors::withOpacity(primary, 0.12), m_highlight));
    painter.setPen(QPen(mix(ThemeColors::withOpacity(ThemeColors::divider(this), 0.6), primary, m_highlight),
        1 + m_highlight));
    painter.drawPath(frame);

    const QRect iconBox(kTilePadding, (height() - kIconBox) / 2, kIconBox, kIconBox);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeColors::withOpacity(primary, 0.14));
    painter.drawRoundedRect(iconBox, 10, 10);
    // The 40 px pixmap is scaled down into the 20 px that remain of the 36 px box after 8 px on
    // each side.
    painter.drawPixmap(iconBox.adjusted(8, 8, -8, -8), tinted(icon(), 40, primary));

    const int textLeft = iconBox.right() + kTilePadding;
    const int textRight = width() - kTilePadding - kCheckSize - 8;
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    // Centres both lines as one block with a 2 px gap: in a 60 px tile with lines of 18 and 16 px,
    // the label starts at 12 and the second line at 32.
    const int textTop = (height() - boldMetrics.height() - fontMetrics().height() - 2) / 2;
    painter.setPen(ink);
    painter.setFont(bold);
    painter.drawText(QRect(textLeft, textTop, textRight - textLeft, boldMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        boldMetrics.elidedText(text(), Qt::ElideRight, textRight - textLeft));
    painter.setFont(font());
    painter.setPen(ThemeColors::withOpacity(ink, 0.65));
    painter.drawText(QRect(textLeft, textTop + boldMetrics.height() + 2, textRight - textLeft, fontMetrics().height()),
        Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(m_line, Qt::ElideRight, textRight - textLeft));

    if (m_highlight > 0) {
        painter.setOpacity(m_highlight);
        const QRect check(width() - kTilePadding - kCheckSize, (height() - kCheckSize) / 2, kCheckSize, kCheckSize);
        painter.setBrush(primary);
        painter.drawEllipse(check);
        painter.drawPixmap(check.adjusted(3, 3, -3, -3), tinted(lineIcon(LineIcon::check), 32, ThemeColors::onPrimary(this)));
    }
    if (hasFocus()) {
        // The check mark may have left the painter at partial opacity, so it is reset before the
        // focus ring is drawn.
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(primary, 1, Qt::DashLine));
        painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), kRadius - 3, kRadius - 3);
    }
}
