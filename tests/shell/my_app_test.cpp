/*
 * Runs the application object on the shared settings service and checks what the theme mode does
 * to the background, palette and font, both at start and when it changes under an open window.
 * Backgrounds are judged by a pixel grabbed from the window with a blank page on top, not by
 * reading a property. The last test checks that the window stays hidden until show().
 */
#include "shell/my_app.h"

#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>

using testsupport::awaitTask;

namespace {

// The theme is application-wide: each test puts back what it found.
class MyAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept by name, not by pointer: QApplication owns its style and may delete it when another
        // is set.
        m_styleName = QApplication::style()->name();
        m_palette = QApplication::palette();
        m_font = QApplication::font();
        m_styleSheet = qApp->styleSheet();
    }

    void TearDown() override
    {
        qApp->setStyleSheet(m_styleSheet);
        QApplication::setStyle(QStyleFactory::create(m_styleName));
        // Follows setStyle(), because setting a style can bring in that style's own palette.
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
    }

    // An empty page shows the window's own background.
    static QWidget* openBlankPage(MyApp& app)
    {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("blankPage"));
        launchDetached(app.window().navigator()->push(page));
        return page;
    }

    static QColor backgroundOf(MyApp& app)
    {
        // Lets pending layout and restyling happen before the grab. The centre is computed from
        // the image's own size, so it stays the centre on a scaled display, where a grab 1200
        // pixels wide may come from a window 600 units wide.
        QApplication::processEvents();
        const QImage image = app.window().grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

private:
    QString m_styleName;
    QPalette m_palette;
    QFont m_font;
    QString m_styleSheet;
};

// Each brightness paints its own screen background and gives the shared
// widgets the scheme's colours through the palette.
TEST_F(MyAppTest, BackgroundAndPaletteFollowTheMode)
{
    struct Case {
        ThemeMode mode;
        QColor background;
        AppTheme::Brightness brightness;
    };
    for (const Case& c : {Case{ThemeMode::light, QColor(0xF5F7FB), AppTheme::Brightness::light},
                          Case{ThemeMode::dark, QColor(0x0B1120), AppTheme::Brightness::dark}}) {
        SCOPED_TRACE(themeModeText(c.mode).toStdString());
        // The mode is set before MyApp is built, so each pass tests a start in that mode, with a
        // new window.
        awaitTask(SettingsService::instance().setThemeMode(c.mode));
        MyApp app(SettingsService::instance());
        app.show();
        QApplication::processEvents();
        // The splash shows its texts in the theme's family.
        const auto* title = app.window().findChild<QLabel*>(QStringLiteral("splashTitle"));
        ASSERT_NE(title, nullptr);
        // QFontInfo reports the family really used after font matching, so this fails if the font
        // is not available, even when the label asks for it.
        EXPECT_EQ(QFontInfo(title->font()).family(), AppTheme::kFontFamily);

        QWidget* page = openBlankPage(app);
        EXPECT_EQ(backgroundOf(app), c.background);
        const AppTheme::Scheme scheme = AppTheme::scheme(c.brightness);
        EXPECT_EQ(ThemeColors::primary(page), scheme.primary);
        EXPECT_EQ(ThemeColors::card(page), scheme.card);
        EXPECT_EQ(ThemeColors::divider(page), scheme.divider);
        EXPECT_EQ(ThemeColors::isDark(page), c.brightness == AppTheme::Brightness::dark);
        EXPECT_EQ(QApplication::font().family(), AppTheme::kFontFamily);
    }
}

// A change of the settings' mode restyles the same window: the open pages stay.
TEST_F(MyAppTest, ThemeChangeKeepsTheOpenPages)
{
    awaitTask(SettingsService::instance().setThemeMode(ThemeMode::light));
    MyApp app(SettingsService::instance());
    app.show();
    QWidget* page = openBlankPage(app);
    NavigationStack* stack = app.window().navigator();
    // The page already on the stack at start plus the blank one.
    ASSERT_EQ(stack->depth(), 2);

    // Only the setting changes; the application has to follow by itself. Going back to light
    // afterwards shows that nothing of the dark theme sticks.
    awaitTask(SettingsService::instance().setThemeMode(ThemeMode::dark));
    EXPECT_EQ(app.brightness(), AppTheme::Brightness::dark);
    EXPECT_EQ(stack->depth(), 2);
    EXPECT_EQ(stack->currentPage(), page);
    EXPECT_EQ(backgroundOf(app), QColor(0x0B1120));

    awaitTask(SettingsService::instance().setThemeMode(ThemeMode::light));
    EXPECT_EQ(stack->currentPage(), page);
    EXPECT_EQ(backgroundOf(app), QColor(0xF5F7FB));
}

// Nothing is drawn before the start-up shows the root.
TEST_F(MyAppTest, TheWindowWaitsForShow)
{
    MyApp app(SettingsService::instance());
    EXPECT_FALSE(app.window().isVisible());
    app.show();
    EXPECT_TRUE(app.window().isVisible());
    EXPECT_EQ(app.window().windowTitle(), "TiraVend");
    EXPECT_FALSE(app.window().windowIcon().isNull());
    // A pixmap is null when its resource cannot be loaded, so this catches a logo left out of the
    // built-in resources.
    EXPECT_FALSE(QPixmap(QStringLiteral(":/assets/logo.png")).isNull());
}

} // namespace
