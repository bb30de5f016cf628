/*
 * Carries an account from a server answer or an e-mail to a saved session and an open database.
 * One normalised user id runs through it all: it names the preference key of the device id, the
 * session and the database. The device id is settled first, then the session is saved, and the
 * database opens last. The class has no fields of its own: what outlasts a call is in the
 * preferences, the session manager and the database.
 */
#include "services/session_entry_service.h"

#include "core/auth/local_account_service.h"
#include "core/db/local_database.h"
#include "core/device/device_identity_service.h"
#include "core/logging/best_effort.h"
#include "core/notifications/native_notification_service.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"

#include <QUuid>

#include <stdexcept>

namespace {

QString newLowerUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// One key per user, so two accounts on the same device keep separate device ids. The user id goes
// in as given: another letter case would make another key.
QString deviceKey(const QString& userId)
{
    return QStringLiteral("device_id_") + userId;
}

// Turns the store's false into an exception: it stops deviceIdFor(), while in
// writeEntryPreferences() the best-effort wrapper takes it.
void requireWritten(bool written)
{
    if (!written)
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
}

} // namespace

SessionEntryService& SessionEntryService::instance()
{
    static SessionEntryService service;
    return service;
}

QString SessionEntryService::accountId(const QString& email)
{
    return email.trimmed().toLower();
}

QString SessionEntryService::userIdFor(const LoginResponse& answer)
{
    const QString email = accountId(toQt(answer.user.email));
    if (!email.isEmpty())
        return email;
    const QString serverId = toQt(answer.user.id).trimmed();
    // A new UUID differs at each call, so the caller keeps the result for the whole entry instead
    // of asking again.
    return serverId.isEmpty() ? newLowerUuid() : serverId;
}

QCoro::Task<QString> SessionEntryService::deviceIdFor(QString userId, QStringList offered, NewDevice fallback)
{
    PreferencesStore& prefs = PreferencesStore::instance();
    // The kept id goes last: an offered id wins over it and replaces it in the write below.
    offered << prefs.getString(deviceKey(userId)).value_or(QString());
    QString deviceId;
    for (const QString& candidate : std::as_const(offered)) {
        if (!candidate.isEmpty()) {
            deviceId = candidate;
            break;
        }
    }
    if (deviceId.isEmpty() && fallback == NewDevice::installation)
        deviceId = co_await DeviceIdentityService::instance().getDeviceUuid();
    else if (deviceId.isEmpty())
        deviceId = newLowerUuid();
    // Written before the callers here save a session, so a failed write stops the entry rather
    // than leaving a session whose device id would be forgotten.
    requireWritten(prefs.setString(deviceKey(userId), deviceId));
    co_return deviceId;
}

UserSession SessionEntryService::serverSession(const LoginResponse& answer, QString userId, QString deviceId)
{
    const QString tenantId = answer.tenantId ? QString::number(*answer.tenantId) : QString();
    return UserSession{std::move(userId), tenantId, toQt(answer.token), std::move(deviceId)};
}

void SessionEntryService::writeEntryPreferences(RemoteState remote)
{
    runBestEffort("SESSION_ENTRY_PREFERENCES_FAILED", [remote] {
        PreferencesStore& prefs = PreferencesStore::instance();
        // In the writes below the call stands before `&& written`, so an earlier failure does not
        // short-circuit the later ones: all are tried, and a single false makes the block throw at
        // its end.
        bool written = prefs.setBool(QStringLiteral("is_guest"), false);
        // The guest start date stays while a local account waits for its server link.
        if (remote != RemoteState::localPending)
            written = prefs.remove(QStringLiteral("guest_started_at")) && written;
        // With `unchanged` the four remote keys keep their values; otherwise they are written
        // together, so that flags, status and message tell the same story.
        if (remote != RemoteState::unchanged) {
            const bool server = remote == RemoteState::connected;
            written = prefs.setBool(QStringLiteral("tiravend_remote_token_valid"), server) && written;
            written = prefs.setBool(QStringLiteral("tiravend_sync_allowed"), server) && written;
            written = prefs.setString(QStringLiteral("tiravend_remote_session_status"),
                                      server ? QStringLiteral("connected") : QStringLiteral("local_pending"))
                && written;
            written = prefs.setString(QStringLiteral("tiravend_remote_session_message"),
                                      QString::fromLatin1(server ? kConnectedMessage : kLocalPendingMessage))
                && written;
        }
        requireWritten(written);
    });
}

QCoro::Task<> SessionEntryService::enter(UserSession session, RemoteState remote)
{
    // Copied first, because the session is moved away on the next line and the database still
    // needs the id.
    const QString userId = session.userId;
    // If this throws, the guest mode stays on and no database is opened.
    co_await SessionManager::saveSession(std::move(session));
    SessionManager::setGuest(false);
    writeEntryPreferences(remote);
    co_await LocalDatabase::instance().init(userId);
}

QCoro::Task<> SessionEntryService::enterLocalPending(QString email)
{
    email = accountId(email);
    // Called for what it stores: the returned id is not used here.
    co_await deviceIdFor(email, QStringList(), NewDevice::fresh);
    co_await SessionManager::saveLocalPendingSession(email);
    writeEntryPreferences(RemoteState::localPending);
    SessionManager::setGuest(false);
    co_await LocalDatabase::instance().init(email);
}

QCoro::Task<> SessionEntryService::linkCoreSession(LoginResponse answer, QString email)
{
    if (!answer.user.email.empty())
        email = toQt(answer.user.email);
    email = accountId(email);
    // A session without a device id would sync under no device at all.
    const QStringList offered = {toQt(answer.deviceUuid.value_or(std::string())),
                                 SessionManager::deviceId().value_or(QString())};
    // Order of choice: the answer's id, the current session's, the one kept for this e-mail, then
    // the installation's.
    const QString deviceId = co_await deviceIdFor(email, offered, NewDevice::installation);
    const UserSession session = serverSession(answer, email, deviceId);
    co_await SessionManager::saveSession(session);
    co_await LocalAccountService::instance().markCoreLinked(email);
    // The session is saved and the account marked linked by now, so a database that does not open
    // is logged and leaves the link in place.
    std::function<QCoro::Task<>()> openDatabase = [email]() -> QCoro::Task<> {
        co_await LocalDatabase::instance().init(email);
    };
    co_await runBestEffortAsync("ACCOUNT_DATABASE_OPEN_FAILED", std::move(openDatabase));
}

QCoro::Task<> SessionEntryService::announceSignIn(QString body, QString email)
{
    // Both notices share one block: when the first fails, the second is skipped too.
    std::function<QCoro::Task<>()> announce = [body = std::move(body), email]() -> QCoro::Task<> {
        NotificationInput notice{
            .title = QStringLiteral("Connexion reussie"), .body = body, .type = QStringLiteral("success")};
        co_await NotificationService::instance().push(std::move(notice));
        co_await NativeNotificationService::instance().showLoginSuccess(email);
    };
    co_await runBestEffortAsync("LOGIN_SUCCESS_NOTICE_FAILED", std::move(announce));
}
