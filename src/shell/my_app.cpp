/*
 * Owns the main window and applies the theme to the whole application. The constructor saves the
 * platform palette and listens for mode changes, but styling starts with show(), and from then on
 * each change goes through the same function. The QApplication must exist first, because the
 * constructor creates a widget.
 */
#include "shell/my_app.h"

#include "core/settings/settings_service.h"
#include "shell/main_window.h"
#include "ui/qt_translations.h"

#include <QApplication>
#include <QLocale>
#include <QScreen>
#include <QStyleFactory>

MyApp::MyApp(SettingsService& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_platformPalette(QGuiApplication::palette())
    , m_window(std::make_unique<MainWindow>())
{
    // Number and date formats follow this one locale; Qt's own dialog texts
    // are put in French by the toolkit's translations.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (QCoreApplication* application = QCoreApplication::instance())
        installQtTranslations(*application);
    connect(&m_settings, &SettingsService::themeModeChanged, this, [this](ThemeMode mode) {
        // A change before show() can be ignored, because show() reads the current mode itself.
        if (m_shown)
            applyTheme(mode);
    });
}

// Defined here, where MainWindow is a complete type, as the unique_ptr needs in order to delete
// it.
MyApp::~MyApp() = default;

void MyApp::show()
{
    m_shown = true;
    applyTheme(m_settings.themeMode());
    // A screen smaller than the window's usual size gets a window that fits it.
    if (const QScreen* screen = m_window->screen())
        m_window->resize(m_window->size().boundedTo(screen->availableGeometry().size()));
    m_window->show();
}

AppTheme::Brightness MyApp::brightnessFor(ThemeMode mode) const
{
    switch (mode) {
    case ThemeMode::light:
        return AppTheme::Brightness::light;
    case ThemeMode::dark:
        return AppTheme::Brightness::dark;
    case ThemeMode::system:
        break;
    }
    // Lightness runs from 0 to 255: a window colour of #202020 gives 32 and counts as dark,
    // #f0f0f0 gives 240 and counts as light. The saved palette is used because the current one may
    // already be the theme's own.
    return m_platformPalette.color(QPalette::Window).lightness() < 128 ? AppTheme::Brightness::dark
                                                                       : AppTheme::Brightness::light;
}

void MyApp::applyTheme(ThemeMode mode)
{
    m_brightness = brightnessFor(mode);
    // The style is the same for both brightnesses, so it is set once; a later change replaces only
    // the palette, the style sheet and the font.
    if (!m_styled) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        m_styled = true;
    }
    QApplication::setPalette(AppTheme::palette(m_brightness));
    qApp->setStyleSheet(AppTheme::styleSheet(m_brightness));
    QApplication::setFont(AppTheme::font());
}
