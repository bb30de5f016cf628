#include "core/settings/theme_mode.h"

QString themeModeText(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

ThemeMode themeModeFromText(const QString& text)
{
    if (text == QLatin1String("light"))
        return ThemeMode::light;
    if (text == QLatin1String("dark"))
        return ThemeMode::dark;
    return ThemeMode::system;
}
