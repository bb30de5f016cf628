#pragma once

#include "core/session/user_session.h"
#include "models/login_response.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// The end of every way into an account on this device, once it is signed in
// or created: the device id the user keeps here, the session saved, the guest
// mode left, the user's own database file opened, and the sign-in notice.
// Which screen opens next is the caller's. Failures of the steps the entry
// needs (the session, the device id, the file) reach the caller as
// exceptions; the preference flags and the notice are best effort and log.
class SessionEntryService final {
public:
    // What the preferences say about the server session once the entry is done.
    enum class RemoteState { unchanged, connected, localPending };
    // Where a device id comes from when neither the caller nor the preferences hold one.
    enum class NewDevice { installation, fresh };

    static constexpr const char* kConnectedMessage = "Connexion reussie. Vos donnees se mettent a jour en arriere-plan.";
    static constexpr const char* kLocalPendingMessage =
        "Compte local actif. La synchronisation sera disponible apres verification et connexion Core.";

    SessionEntryService() = default;
    SessionEntryService(const SessionEntryService&) = delete;
    SessionEntryService& operator=(const SessionEntryService&) = delete;

    static SessionEntryService& instance();

    // The answer's e-mail in lower case, else the server's id of the user, so
    // that one person always opens the same file; a new lower-case UUID only
    // when the answer names the user in no way.
    static QString userIdFor(const LoginResponse& answer);
    // An e-mail as it names an account and its file: trimmed, lower case.
    static QString accountId(const QString& email);
    // The first non-empty of `offered`, else the id kept for `userId` on this
    // device, else a new one; then kept for `userId`, so that the same user on
    // the same device keeps one id. Throws PREFERENCES_WRITE_FAILED.
    QCoro::Task<QString> deviceIdFor(QString userId, QStringList offered, NewDevice fallback);
    // The session a server answer opens for `userId` on `deviceId`.
    static UserSession serverSession(const LoginResponse& answer, QString userId, QString deviceId);

    // Saves `session`, leaves the guest mode and opens the user's file.
    QCoro::Task<> enter(UserSession session, RemoteState remote);
    // A local account without a server session: its own device id, the
    // session manager's local-pending session, then as enter().
    QCoro::Task<> enterLocalPending(QString email);
    // A server answer for the local account being linked: the session saved
    // under `email` (the answer's when it names one) and the account marked
    // linked; the file opens on a best-effort basis. The guest mode is not touched.
    QCoro::Task<> linkCoreSession(LoginResponse answer, QString email);

    // "Connexion reussie" with `body` in the notices, and the desktop's own notice for `email`.
    QCoro::Task<> announceSignIn(QString body, QString email);

private:
    // is_guest false, guest_started_at removed and, unless unchanged, the remote session flags.
    static void writeEntryPreferences(RemoteState remote);
};
