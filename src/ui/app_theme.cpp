/*
 * Derives the palette and the style sheet from one Scheme per brightness, so that widgets painted
 * from palette roles and widgets styled by the sheet agree. Nothing is cached or applied here:
 * each call builds its result afresh, and a change of brightness takes effect only when the caller
 * applies the new palette and sheet. A colour changed in scheme() reaches both wherever they use
 * that field.
 */
#include "ui/app_theme.h"

#include <QApplication>

// Initialised at run time, so static initialisers in other source files must not rely on it being
// set yet.
const QString AppTheme::kFontFamily = QStringLiteral("Roboto");

namespace {

// Opaque colours become #rrggbb, others rgba() with alpha as a fraction: alpha 128 is written as
// 0.502.
QString css(const QColor& color)
{
    return color.alpha() == 255 ? color.name(QColor::HexRgb)
                                : QStringLiteral("rgba(%1, %2, %3, %4)")
                                      .arg(color.red())
                                      .arg(color.green())
                                      .arg(color.blue())
                                      .arg(color.alphaF(), 0, 'f', 3);
}

// Text on disabled widgets: the ink at a third of its strength over the background.
QColor faded(const QColor& ink, const QColor& background)
{
    // Integer arithmetic, rounding down: light ink red 27 over background red 245 gives (27 + 490)
    // / 3 = 172. The result is opaque, as alpha is not carried over.
    const auto mix = [](int a, int b) { return (a + 2 * b) / 3; };
    return QColor(mix(ink.red(), background.red()), mix(ink.green(), background.green()),
                  mix(ink.blue(), background.blue()));
}

} // namespace

AppTheme::Scheme AppTheme::scheme(Brightness brightness)
{
    // Designated initialisers must follow the order in which Scheme declares its fields. A field
    // left out would hold an invalid QColor, so a new one needs a value in both branches. The
    // six-digit numbers give opaque colours, because this QColor constructor ignores the alpha
    // byte.
    if (brightness == Brightness::dark) {
        return Scheme{
            .primary = QColor(0xB1C5FF), .onPrimary = QColor(0x002C71), .secondary = QColor(0xBFC6DC),
            .surface = QColor(0x1B1B1F), .onSurface = QColor(0xE3E2E6), .error = QColor(0xFFB4AB),
            .outline = QColor(0x8F9099), .background = QColor(0x0B1120), .card = QColor(0x111827),
            .divider = QColor(0x263244), .appBar = QColor(0x111827), .onAppBar = QColor(Qt::white),
            .cardBorder = QColor(0x263244), .fieldFill = QColor(0x0F172A), .fieldBorder = QColor(0x334155),
            .outlinedBorder = QColor(0x334155), .chipBorder = QColor(0x334155)};
    }
    return Scheme{
        .primary = QColor(0x0B57D0), .onPrimary = QColor(Qt::white), .secondary = QColor(0x575E71),
        .surface = QColor(0xFEFBFF), .onSurface = QColor(0x1B1B1F), .error = QColor(0xBA1A1A),
        .outline = QColor(0x757780), .background = QColor(0xF5F7FB), .card = QColor(Qt::white),
        .divider = QColor(0xE5E7EB), .appBar = QColor(Qt::white), .onAppBar = QColor(0x111827),
        .cardBorder = QColor(0xE5E7EB), .fieldFill = QColor(0xF8FAFC), .fieldBorder = QColor(0xD1D5DB),
        .outlinedBorder = QColor(0xD1D5DB), .chipBorder = QColor(0xE5E7EB)};
}

QPalette AppTheme::palette(Brightness brightness)
{
    const Scheme s = scheme(brightness);
    QPalette palette;
    palette.setColor(QPalette::Window, s.background);
    palette.setColor(QPalette::WindowText, s.onSurface);
    palette.setColor(QPalette::Base, s.card);
    palette.setColor(QPalette::AlternateBase, s.fieldFill);
    palette.setColor(QPalette::Text, s.onSurface);
    palette.setColor(QPalette::Button, s.card);
    palette.setColor(QPalette::ButtonText, s.onSurface);
    // QPalette has no role for errors, so BrightText carries that colour.
    palette.setColor(QPalette::BrightText, s.error);
    palette.setColor(QPalette::Highlight, s.primary);
    palette.setColor(QPalette::HighlightedText, s.onPrimary);
    palette.setColor(QPalette::Link, s.primary);
    palette.setColor(QPalette::LinkVisited, s.primary);
    palette.setColor(QPalette::PlaceholderText, s.outline);
    // Tooltips are inverted, with ink as background and the screen colour as text; the style sheet
    // repeats the same pair.
    palette.setColor(QPalette::ToolTipBase, s.onSurface);
    palette.setColor(QPalette::ToolTipText, s.background);
    // Fusion draws frames and bevels with these.
    palette.setColor(QPalette::Mid, s.divider);
    // Multiplies the brightness of the divider by 1.04, so it stays slightly lighter than Mid.
    palette.setColor(QPalette::Midlight, s.divider.lighter(104));
    palette.setColor(QPalette::Dark, s.fieldBorder);
    palette.setColor(QPalette::Light, s.card);
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, brightness == Brightness::dark ? 160 : 60));
    // Must come after the calls above: setColor without a group writes all groups, and would
    // overwrite these disabled colours.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, faded(s.onSurface, s.background));
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, s.divider);
    return palette;
}

QString AppTheme::styleSheet(Brightness brightness)
{
    // In the sheet below, the first arg() call fills %1 to %9 and the second %10 to %13, since
    // each call serves the lowest markers left; new markers must keep to that. Rule order matters
    // too, because the later of two equally specific rules wins: a focused field with error="true"
    // keeps the error border, and a disabled default button gets the faded text. Qt does not
    // re-evaluate the error selector by itself when the property changes, so the widget must be
    // polished again.
    const Scheme s = scheme(brightness);
    // Style sheets take whole pixels: the focused border's 1.6 is drawn as 2.
    // The family is in the sheet too: with an application style sheet, Qt no
    // longer hands a changed application font down to existing widgets.
    return QStringLiteral(
               "QWidget { font-family: \"%13\"; }"
               "QToolBar { background: %1; color: %2; border: none; min-height: 28px; }"
               "QMenuBar { background: %1; color: %2; }"
               "QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {"
               " background: %3; border: 1px solid %4; border-radius: 10px; padding: 3px 5px; }"
               "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus,"
               " QDoubleSpinBox:focus, QDateEdit:focus { border: 2px solid %5; }"
               "QLineEdit[error=\"true\"] { border: 1px solid %6; }"
               "QPushButton { background: %7; border: 1px solid %8; border-radius: 10px; padding: 3px 5px;"
               " min-width: 22px; min-height: 24px; font-weight: 700; }"  // 34 by 32 with padding and border
               "QPushButton:default { background: %5; color: %9; border: none; }"
               "QPushButton:flat { background: transparent; border: none; }"
               "QPushButton:disabled { color: %10; }"
               "QToolButton { border-radius: 10px; }"
               "QListView::item, QTreeView::item { min-height: 22px; padding: 1px 8px; }"
               "QToolTip { background: %11; color: %12; border: none; padding: 4px 5px; font-weight: 600; }")
        .arg(css(s.appBar), css(s.onAppBar), css(s.fieldFill), css(s.fieldBorder), css(s.primary), css(s.error),
             css(s.card), css(s.outlinedBorder), css(s.onPrimary))
        .arg(css(faded(s.onSurface, s.background)), css(s.onSurface), css(s.background), kFontFamily);
}

QFont AppTheme::font()
{
    // Starting from the application font keeps its size and weight; only the family is replaced.
    QFont font = QApplication::font();
    font.setFamily(kFontFamily);
    return font;
}
