#pragma once

#include <QString>

enum class ThemeMode { system, light, dark };

// "light", "dark" or "system".
QString themeModeText(ThemeMode mode);
// "light" and "dark" as such; any other text means system.
ThemeMode themeModeFromText(const QString& text);
