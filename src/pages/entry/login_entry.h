#pragma once

#include "core/db/guest_pending_item.h"
#include "core/utils/json.h"
#include "models/local_tiravend_account.h"
#include "models/login_response.h"
#include "services/sandbox_service.h"
#include "services/session_entry_service.h"
#include "ui/route_key_registry.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

// What turns a successful sign-in on the login screen into an open workspace:
// the session saved, the account's own database file opened and the login
// route replaced by the dashboard. A server session also carries the guest
// work over when asked, and recovers and synchronises in the background.
class LoginEntry {
public:
    static constexpr const char* kConnectedMessage = SessionEntryService::kConnectedMessage;
    static constexpr const char* kLocalPendingMessage = SessionEntryService::kLocalPendingMessage;
    static constexpr const char* kRecoveryReason = "login_success_background_recovery";

    LoginEntry() = delete;

    // `page` is the login screen, or nullptr when it has gone.
    // A server session. Everything up to the loader being hidden reaches the
    // caller when it fails; when `screen` has gone by then, nothing opens and
    // nothing starts in the background.
    static QCoro::Task<> enterServerSession(QWidget* page, LoginResponse answer, bool transferGuestData);
    // A local account without a server session: no status word, no notice, no sync.
    static QCoro::Task<> enterLocalAccount(QWidget* page, LocalTiravendAccount account);

    // After the dashboard has opened: recovery, first pull, guest import, follow-up sync and the notice.
    static QCoro::Task<> runBackground(std::vector<GuestPendingItem> guestItems);
    // The first pull's answer lets the guest work in: ok, in background, or at least one change pulled.
    static bool acceptsGuestImport(const Json& bootstrap);

    // The guest demo workspaces the login and welcome screens open. Each starts
    // a guest session under the loader, then answers whether the network is up,
    // for the dashboard that replaces the screen; nothing when the screen has
    // gone or the sector choice was left. Failures reach the caller.
    // `activity`'s workspace.
    static QCoro::Task<std::optional<bool>> enterDemoTemplate(QWidget* page, SandboxActivityTemplate activity,
                                                              QString loaderText);
    // The workspace the user picks on the sector choice, built with `args`.
    static QCoro::Task<std::optional<bool>> enterDemoChoice(QWidget* page, QString loaderText,
                                                            RouteKeyRegistry::ScreenArgs args);
    // The workspace of the sector `code` under `loaderText`; a code no template
    // has opens the sector choice instead, under `choiceLoaderText`.
    static QCoro::Task<std::optional<bool>> enterDemoSector(QWidget* page, QString code, QString loaderText,
                                                            QString choiceLoaderText, RouteKeyRegistry::ScreenArgs args);

    // Replaces `screen`'s route with the dashboard.
    static void replaceWithDashboard(QWidget* screen, bool isOnline);
    // The dashboard, as the frame's route switch builds it.
    static QWidget* dashboard(bool isOnline);
};
