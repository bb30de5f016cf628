/*
 * Gives the entry-screen tests a visible main window, a fake server and sync handlers that answer
 * at once. Screens outside the one under test are replaced by labels registered under their route
 * keys, and the opened list together with the object names tells where navigation went. SetUp
 * changes process-wide singletons, so TearDown removes the stubs and resets the sync handlers
 * before the next test.
 */
#pragma once

#include "core/auth/local_account_service.h"
#include "core/db/local_database.h"
#include "core/network/server_address.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_requests.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/form_text_field.h"
#include "widgets/loader_overlay.h"
#include "widgets/message_loader_service.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <utility>
#include <vector>

// A main window whose root stack holds the screen under test, with stub
// screens under the keys that other screens own, the sync runs of a sign-in
// answered at once, and readers for what the user sees.
class EntryScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        // No pause when a database file closes and a low hash count: tests that switch files or
        // save accounts would otherwise spend their time waiting here.
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        LocalAccountService::instance().setHashIterationsForTesting(1000);
        // toasts() reads the overlay of the window's stack, so the feedback service has to be
        // given the key that leads to the navigator.
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        SyncEngine::instance();
        SyncRequests::setBootstrap([]() -> QCoro::Task<Json> { co_return Json{{"ok", true}}; });
        SyncRequests::setStart([](bool, bool, QString) -> QCoro::Task<Json> {
            co_return Json{{"ok", true}, {"sent", 0}, {"message", "ok"}};
        });
        stub(QStringLiteral("dashboard"));
        window.resize(1280, 900);
        window.show();
    }

    void TearDown() override
    {
        // The registered factories capture this, so each stubbed key gets an empty factory before
        // the fixture is destroyed.
        for (const QString& key : std::as_const(stubKeys))
            RouteKeyRegistry::instance().registerScreen(key, {});
        SyncRequests::resetForTesting();
        // The loader belongs to a singleton, so one left showing by a failed test would carry over
        // into the next.
        MessageLoaderService::instance().hideLoader();
    }

    // A plain page under `key`, named "<key>Stub", holding what it was opened with.
    void stub(const QString& key)
    {
        // Remembered so that TearDown can take the stub out again.
        stubKeys << key;
        RouteKeyRegistry::instance().registerScreen(key, [this, key](const RouteKeyRegistry::ScreenArgs& args) {
            // Noted when the page is built, so a screen that was opened and left again still
            // appears in the list.
            opened << key;
            auto* page = new QLabel(key);
            page->setObjectName(key + QStringLiteral("Stub"));
            page->setProperty("isOnline", args.isOnline);
            page->setProperty("email", args.email);
            return page;
        });
    }

    NavigationStack& stack() { return *window.navigator(); }
    // Empty when the stack has no page, so it can be polled while routes change.
    QString topName() { return stack().currentPage() ? stack().currentPage()->objectName() : QString(); }
    bool dashboardShown()
    {
        return testsupport::waitUntil([this] { return topName() == QLatin1String("dashboardStub"); });
    }

    static Json status() { return SyncStatusHolder::instance().value(); }
    static QString statusWord() { return QString::fromStdString(status().value("status", "")); }

    // Picks the toasts out of the overlay by object name. The static_cast relies on that name
    // being given to AppFeedbackOverlay widgets alone.
    std::vector<std::pair<QString, FeedbackType>> toasts()
    {
        std::vector<std::pair<QString, FeedbackType>> out;
        for (QWidget* entry : stack().overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast")) {
                auto* card = static_cast<AppFeedbackOverlay*>(entry);
                out.emplace_back(card->message(), card->type());
            }
        }
        return out;
    }
    QStringList toastTexts()
    {
        QStringList out;
        for (const auto& [text, type] : toasts())
            out << text;
        return out;
    }

    static QString loaderMessage()
    {
        // An entry can exist without being shown, so both are checked; an empty text means that no
        // loader is visible.
        LoaderOverlay* entry = MessageLoaderService::instance().entry();
        return entry != nullptr && MessageLoaderService::instance().isShowing() ? entry->shownMessage() : QString();
    }

    // Gives null for a name the page does not have, and callers use the result directly, so names
    // must match the page's.
    static FormTextField* field(QWidget* page, const QString& name) { return page->findChild<FormTextField*>(name); }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    // Declared after the server and the secret store, so it is destroyed before them.
    MainWindow window;
    QStringList stubKeys;
    QStringList opened;
};
