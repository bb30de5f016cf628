#pragma once

#include "core/session/user_session.h"

#include <QCoro/QCoroTask>

#include <optional>

// Who uses the program on this device and how far that user may reach the
// server: nobody, a guest, a local pending account, or a server session.
// State is process-wide; the operations below are its only writers and
// persist every transition to the preferences.
class SessionManager {
public:
    static const std::optional<UserSession>& currentSession();
    static const std::optional<QString>& deviceId();
    // The sync transport keeps the device id it resolved here for the process.
    static void setDeviceId(QString id);
    static bool isGuest();
    // The entry screens clear the guest flag in memory before saving a session.
    static void setGuest(bool guest);
    static const std::optional<QString>& lastConnectedEmail();

    static bool _isLocalTokenValue(const QString& token);
    static bool isLoggedIn();
    static bool hasCoreToken();
    static bool canUseCoreApi();
    static bool isLocalOnlySession();
    static bool isCoreAuthenticated();

    // Preference failures of these reach the caller.
    static QCoro::Task<> init();
    static QCoro::Task<> saveSession(UserSession session);
    static QCoro::Task<> saveLocalPendingSession(QString email);
    static QCoro::Task<> startGuestSession();
    static QCoro::Task<> logout();
    // Never throws.
    static QCoro::Task<> clear(bool preserveLocalAccounts = true);
};
