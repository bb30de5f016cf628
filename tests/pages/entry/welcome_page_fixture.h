/*
 * Puts the welcome screen into a shown main window with a loopback back office, switchable
 * connectivity and stub screens registered by key. SetUp points the process-wide services at the
 * fixture's own members, and open() then places a page on the stack and waits until its session
 * state is loaded. Tests prepare accounts, sessions or settings before open(), act on widgets
 * looked up by object name, and read the result from the top page, the stack depth and the build
 * counts.
 */
#pragma once

#include "core/auth/local_account_service.h"
#include "core/db/local_database.h"
#include "core/network/network_service.h"
#include "core/network/server_address.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/entry/welcome_page.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/fake_connectivity_source.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/eliding_label.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <map>

namespace welcometest {

using testsupport::awaitTask;
using testsupport::waitUntil;

// A stand-in for a screen of another key: it records how it was opened.
inline QWidget* stubScreen(const QString& name, const RouteKeyRegistry::ScreenArgs& args)
{
    auto* screen = new QWidget;
    // The name is what top() returns, so a test can wait for a screen by its key plus "Stub".
    screen->setObjectName(name);
    // Kept as a dynamic property so that a test can read back the connectivity handed to the
    // opened screen.
    screen->setProperty("isOnline", args.isOnline);
    return screen;
}

// The welcome screen in the main window, the back office on loopback, and
// stand-ins for the screens it opens by key (counted in `built`).
template <typename Base = ::testing::Test>
class WelcomeFixture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        ServerAddress::setOriginForTesting(server.origin());
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        NetworkService::instance().setConnectivitySourceForTesting(&connectivity);
        // One iteration keeps the saving of an account quick.
        LocalAccountService::instance().setHashIterationsForTesting(1);
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        auto& registry = RouteKeyRegistry::instance();
        for (const QString& key : {ShellScreenKeys::login, ShellScreenKeys::accountForm,
                                   ShellScreenKeys::demoSectorSelection, QStringLiteral("dashboard")}) {
            // The key is captured by copy because the loop variable ends with its iteration, while
            // the factory runs later, on navigation.
            registry.registerScreen(key, [this, key](const RouteKeyRegistry::ScreenArgs& args) {
                ++built[key];
                return stubScreen(key + QStringLiteral("Stub"), args);
            });
        }
        window.resize(1280, 900);
        window.show();
    }

    WelcomePage* open()
    {
        auto* page = new WelcomePage;
        // In the place of the first page, as the splash hands over.
        launchDetached(stack()->pushReplacement(page, QStringLiteral("/welcome")));
        // An EXPECT, since ASSERT cannot be used in a function that returns a value; after a
        // timeout the page is still returned and the test goes on.
        EXPECT_TRUE(waitUntil([page] { return page->isSessionStateLoaded(); }));
        testsupport::flushEvents();
        return page;
    }

    NavigationStack* stack() const { return window.navigator(); }
    QString top() const { return stack()->currentPage() ? stack()->currentPage()->objectName() : QString(); }

    template <typename T = QWidget>
    static T* find(QWidget* page, const QString& name)
    {
        // A missing widget is recorded as a failure, but the null pointer still goes back to the
        // caller.
        T* found = page->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    static QString text(QWidget* page, const QString& name)
    {
        // The eliding label is tried first because what it draws may be shortened; fullText()
        // gives the whole string. With neither kind of label the result is an empty string.
        if (auto* eliding = page->findChild<ElidingLabel*>(name))
            return eliding->fullText();
        auto* label = page->findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString();
    }

    static void saveLocalAccount()
    {
        awaitTask(LocalAccountService::instance().saveLocalAccount(QStringLiteral("Boutique Centrale"),
                                                                   QStringLiteral("awa@shop.cd"),
                                                                   QStringLiteral("Awa"), QStringLiteral("+243")));
    }

    static void setEstablishment(const QString& name)
    {
        FacturationSettings settings = SettingsService::instance().facturation();
        // Starts from the current settings and changes one field, so the other billing settings
        // are written back as they were.
        settings.etablissementNom = name;
        awaitTask(SettingsService::instance().setFacturation(settings, false));
    }

    QStringList toasts() const
    {
        QStringList out;
        // The overlay can hold entries of other kinds, so the object name is checked before the
        // static_cast.
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    FakeConnectivitySource connectivity{true};
    std::map<QString, int> built;
    // Declared last, so it is destroyed first, while the server, the connectivity source and the
    // counts still exist.
    MainWindow window;
};

} // namespace welcometest
