#include "core/settings/theme_mode.h"

#include "core/utils/lookup_table.h"

namespace {

// Any mode or text outside the table is the system's.
constexpr std::array<std::pair<ThemeMode, const char*>, 2> kNames = {{
    {ThemeMode::light, "light"},
    {ThemeMode::dark, "dark"},
}};

} // namespace

QString themeModeText(ThemeMode mode)
{
    return QLatin1String(lookup(kNames, mode, "system"));
}

ThemeMode themeModeFromText(const QString& text)
{
    return keyNamed(kNames, text, ThemeMode::system);
}
