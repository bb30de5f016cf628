#pragma once

#include "core/settings/theme_mode.h"
#include "ui/app_theme.h"

#include <QObject>
#include <QPalette>

#include <memory>

class MainWindow;
class SettingsService;

// The root of the user interface: the window with the root navigation stack
// (home: the splash screen) and the theme, which follows the settings' theme
// mode for as long as the root lives. A theme change restyles the same window,
// so the navigation stack and its open pages stay as they are.
class MyApp final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyApp)

public:
    explicit MyApp(SettingsService& settings, QObject* parent = nullptr);
    ~MyApp() override;

    // Applies the theme of the current mode and shows the window.
    void show();

    MainWindow& window() const { return *m_window; }
    // The brightness that `mode` stands for; "system" reads the platform's palette.
    AppTheme::Brightness brightnessFor(ThemeMode mode) const;
    AppTheme::Brightness brightness() const { return m_brightness; }

private:
    void applyTheme(ThemeMode mode);

    SettingsService& m_settings;
    // The platform's own palette, read before the theme replaces it (Qt 6.4 has no colour-scheme hint).
    const QPalette m_platformPalette;
    std::unique_ptr<MainWindow> m_window;
    AppTheme::Brightness m_brightness = AppTheme::Brightness::light;
    bool m_shown = false;
    bool m_styled = false;
};
