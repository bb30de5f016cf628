/*
 * Derives a push button's icon and style sheet from its kind, accent and enabled state. All
 * changes of look go through restyle(), which rebuilds both from scratch, so icon and text share
 * one ink.
 */
#include "widgets/kind_button.h"

#include "ui/theme_colors.h"

#include <QApplication>
#include <QEvent>

KindButton::KindButton(Kind kind, LineIcon icon, const QString& label, QWidget* parent)
    : QPushButton(label, parent)
    , m_kind(kind)
    , m_icon(icon)
{
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(18, 18));
    restyle();
}

void KindButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // Setting a style sheet raises a change event of its own; without this test restyle() would
    // call itself again through here.
    if (event->type() == QEvent::EnabledChange)
        restyle();
}

void KindButton::setAccent(const QColor& color)
{
    // An invalid colour brings back the palette's highlight colour.
    m_accent = color;
    restyle();
}

void KindButton::restyle()
{
    // The application's palette, not the button's: a style sheet rewrites the
    // button's own text colours, so a second styling would read its own ink.
    const QPalette theme = QApplication::palette(this);
    const QColor primary = m_accent.isValid() ? m_accent : theme.color(QPalette::Highlight);
    const QColor faded = ThemeColors::withOpacity(theme.color(QPalette::Text), 0.38);
    // Disabled wins over kind and accent. An accent changes the fill of a filled button but not
    // its ink, which stays the palette's highlighted text colour.
    const QColor ink = !isEnabled() ? faded : m_kind == Kind::filled ? theme.color(QPalette::HighlightedText) : primary;
    setIcon(lineIcon(m_icon, ink));
    QString look;
    switch (m_kind) {
    case Kind::filled:
        look = QStringLiteral("background: %1; border: none;")
                   .arg(isEnabled() ? primary.name() : ThemeColors::withOpacity(faded, 0.2).name(QColor::HexArgb));
        break;
    case Kind::outlined:
        look = QStringLiteral("background: transparent; border: 1px solid %1;").arg(isEnabled() ? primary.name() : faded.name(QColor::HexArgb));
        break;
    case Kind::text:
        look = QStringLiteral("background: transparent; border: none;");
        break;
    }
    setStyleSheet(QStringLiteral("QPushButton { %1 color: %2; border-radius: 12px; padding: 8px 14px; font-weight: 600; }")
                      .arg(look, ink.name(QColor::HexArgb)));
}
