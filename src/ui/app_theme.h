#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

// The look of the whole program for one brightness: the Fusion style with a
// palette and a style sheet. Colours are the tones of the seed #2563EB,
// computed once and written here, plus the fixed surfaces of each brightness.
// ThemeColors reads them back from the palette roles.
class AppTheme {
public:
    enum class Brightness { light, dark };

    static constexpr int kRadius = 10;
    static const QString kFontFamily; // "Roboto"

    // The scheme's colours for one brightness.
    struct Scheme {
        QColor primary;
        QColor onPrimary;
        QColor secondary;
        QColor surface;
        QColor onSurface;
        QColor error;
        QColor outline;
        QColor background;   // screens
        QColor card;
        QColor divider;
        QColor appBar;
        QColor onAppBar;
        QColor cardBorder;
        QColor fieldFill;
        QColor fieldBorder;
        QColor outlinedBorder;
        QColor chipBorder;
    };

    static Scheme scheme(Brightness brightness);
    static QPalette palette(Brightness brightness);
    static QString styleSheet(Brightness brightness);
    static QFont font();
};
