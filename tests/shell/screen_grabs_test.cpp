/*
 * Builds each listed screen through the route registry, shows it in a single application window
 * and grabs it as an image, once per theme. The session, demo data and theme mode are prepared
 * before that window exists, so the screens find them when they load. Each screen replaces the
 * whole navigation stack, which keeps earlier pages out of the way of the next grab. A null page
 * or an empty grab ends the run, whereas a dark screen that is too light only records a failure.
 */
#include "core/db/local_database.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "services/sandbox_service.h"
#include "shell/main_window.h"
#include "shell/my_app.h"
#include "shell/shell_screens.h"
#include "support/await_task.h"
#include "support/in_memory_secret_store.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>

namespace {

// Every screen of the program, with the demo shop's data, in both themes.
// Each must build, show and paint; in the dark theme hardly anything may be
// near-white (a white card on navy hides its titles). With
// TIRAVEND_GRAB_DIR set, the grabs are written there as
// <theme>_<screen>.png (scripts/grab_screens.sh does that).
class ScreenGrabsTest : public ::testing::TestWithParam<ThemeMode> {
protected:
    void SetUp() override
    {
        m_styleName = QApplication::style()->name();
        m_palette = QApplication::palette();
        m_styleSheet = qApp->styleSheet();
    }
    void TearDown() override
    {
        qApp->setStyleSheet(m_styleSheet);
        QApplication::setStyle(QStyleFactory::create(m_styleName));
        QApplication::setPalette(m_palette);
    }

    // The share of pixels lighter than a white card would be.
    static double nearWhiteShare(const QImage& image)
    {
        // Samples every fourth pixel both ways, one in sixteen: a grab of 1366 by 768 gives 342 x
        // 192 = 65,664 samples.
        qint64 light = 0;
        qint64 total = 0;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                ++total;
                // Lightness is the mean of the strongest and weakest colour channels, from 0 to
                // 255. A pale 0xF5F7FB gives 248 and counts, while a navy 0x0B1120 gives about 21
                // and does not.
                if (image.pixelColor(x, y).lightness() > 235)
                    ++light;
            }
        }
        return total == 0 ? 0.0 : double(light) / double(total);
    }

private:
    QString m_styleName;
    QPalette m_palette;
    QString m_styleSheet;
};

// Kept by hand: a screen whose key is not added here is not tested.
const QStringList& screenKeys()
{
    static const QStringList keys = {
        "dashboard", "pos", "produits", "stocks", "clients", "caisses", "mouvements-caisse", "depenses",
        "depense-categories", "factures", "rapports-operations", "settings", "guides", "sandbox", "go-real",
        "backup-restore", "support", "account-status", ShellScreenKeys::syncStatus, ShellScreenKeys::notifications,
        ShellScreenKeys::profile, ShellScreenKeys::productCreate, ShellScreenKeys::login, ShellScreenKeys::accountForm,
        ShellScreenKeys::forgotPassword, ShellScreenKeys::demoSectorSelection,
    };
    return keys;
}

} // namespace

TEST_P(ScreenGrabsTest, EveryScreenPaintsInTheTheme)
{
    const ThemeMode mode = GetParam();
    const bool dark = mode == ThemeMode::dark;
    const QString dir = qEnvironmentVariable("TIRAVEND_GRAB_DIR");
    if (!dir.isEmpty())
        QDir().mkpath(dir);
    // Declared before the application object, so it outlasts the window and its pages.
    InMemorySecretStore secrets;
    LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    registerShellScreens();
    testsupport::awaitTask(SessionManager::startGuestSession());
    testsupport::awaitTask(SandboxService::instance().applyTemplate(*SandboxService::templateByCode("boutique_generale")));
    testsupport::awaitTask(SettingsService::instance().setThemeMode(mode));

    MyApp root(SettingsService::instance());
    root.show();
    root.window().resize(1366, 768);
    const QString prefix = dark ? QStringLiteral("dark_") : QStringLiteral("light_");
    // The settling wait has a condition that is never true, so it takes its full 700 ms: 26 keys
    // make about 18 seconds per theme.
    for (const QString& key : screenKeys()) {
        SCOPED_TRACE(key.toStdString());
        QWidget* page = RouteKeyRegistry::instance().build(key, {true});
        ASSERT_NE(page, nullptr);
        launchDetached(root.window().navigator()->pushAndRemoveAll(page, key));
        // Screens load their data after showing; let them settle.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(700));
        const QImage image = root.window().grab().toImage();
        ASSERT_FALSE(image.isNull());
        // Saved before the brightness check, so a failing screen still leaves its picture. A slash
        // in a key becomes an underscore, as it would otherwise name a subdirectory.
        if (!dir.isEmpty())
            image.save(dir + QLatin1Char('/') + prefix + QString(key).replace(QLatin1Char('/'), QLatin1Char('_')) + ".png");
        // The guide shows pictures of the program, light ones included.
        if (dark && key != QLatin1String("guides")) {
            // With 65,664 samples, the check fails from 9,850 light ones.
            EXPECT_LT(nearWhiteShare(image), 0.15);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ScreenGrabsTest, ::testing::Values(ThemeMode::light, ThemeMode::dark),
                         [](const ::testing::TestParamInfo<ThemeMode>& info) {
                             // Becomes the end of the test's name, as in
                             // EveryScreenPaintsInTheTheme/Dark, so one theme can be run alone
                             // with a filter.
                             return info.param == ThemeMode::dark ? std::string("Dark") : std::string("Light");
                         });
