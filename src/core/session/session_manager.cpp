/*
 * Keeps the current session in memory and writes it to the preferences, with a server token going
 * to SessionTokenStore when that store accepts it. init() rebuilds the memory state from what
 * saveSession() or saveLocalPendingSession() wrote. Both of these first call takeAccountData(),
 * which drops the caches of a different account before the new session is recorded. logout() ends
 * a session but leaves those caches, whereas clear() and startGuestSession() run a full reset.
 * Preference writes go through require(), so a failed one ends the operation with an exception.
 */
#include "core/session/session_manager.h"

#include "core/db/local_database.h"
#include "core/db/writer_identity.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/session/local_runtime_reset_service.h"
#include "core/session/session_source_of_truth.h"
#include "core/session/session_token_store.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QUuid>

#include <algorithm>

#include <stdexcept>

namespace {

// Shared by all the static methods of SessionManager and by the writer identity source below; it
// starts empty and is filled by init().
struct SessionState {
    std::optional<UserSession> currentSession;
    std::optional<QString> deviceId;
    bool isGuest = false;
    std::optional<QString> lastConnectedEmail;
};

SessionState& sessionState()
{
    return processInstance<SessionState>();
}

// The rows a write creates carry the current session's tenant and device; the
// database reads them through this source and never includes the session.
[[maybe_unused]] const bool kWriterIdentityInstalled = [] {
    // The source reads the state at each call, so a change of session or device takes effect
    // without registering again. Without a session the tenant is empty.
    WriterIdentity::setSource([] {
        const auto& session = sessionState().currentSession;
        return WriterIdentity{session ? session->tenantId : QString(), sessionState().deviceId.value_or(QString())};
    });
    return true;
}();

const QString kCurrentSession = QStringLiteral("current_session");
const QString kToken = QStringLiteral("token");
const QString kTenantId = QStringLiteral("tenant_id");
const QString kSessions = QStringLiteral("sessions");
const QString kIsGuest = QStringLiteral("is_guest");
const QString kLastEmail = QStringLiteral("last_connected_email");
const QString kGuestDevice = QStringLiteral("device_id_guest");
const QString kDeviceUuid = QStringLiteral("tiravend_device_uuid");
const QString kTokenValid = QStringLiteral("tiravend_remote_token_valid");
const QString kSyncAllowed = QStringLiteral("tiravend_sync_allowed");
const QString kRemoteStatus = QStringLiteral("tiravend_remote_session_status");
// Serves both as the placeholder token of a session not yet verified by the server and as the
// remote status of such a session.
const QString kLocalPendingToken = QStringLiteral("local_pending_verification");
// Whose caches, cursors, cart and cash register the shared preferences hold.
const QString kAccountDataOwner = QStringLiteral("account_data_owner");

QString deviceKey(const QString& userId)
{
    // Gives each user a device id of their own, which survives a change of account: "device_id_"
    // followed by the user id.
    return QStringLiteral("device_id_") + userId;
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Preference failures are the caller's to handle.
void require(bool written)
{
    // Throwing stops the caller at this write: earlier writes stay, later ones are not made, and
    // changes already applied in memory are not undone.
    if (!written)
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
}

QString jsonText(const Json& value)
{
    return toQt(value.dump());
}

bool isServerToken(const QString& token)
{
    // Blank and local placeholder tokens are both refused, so true means the token is to be
    // treated as issued by the server.
    return !token.trimmed().isEmpty() && !SessionManager::_isLocalTokenValue(token);
}

// The session as written to the preferences: without its token when the
// credential store holds it.
QString storedSessionText(UserSession session, bool tokenHeldElsewhere)
{
    // The session is taken by value, so clearing the token here leaves the caller's session
    // usable.
    if (tokenHeldElsewhere)
        session.token.clear();
    return jsonText(session.toJson());
}

QString deviceIdFor(const QString& key)
{
    auto& prefs = PreferencesStore::instance();
    QString id = prefs.getString(key).value_or(QString());
    // The new id is stored before it is returned, so the next call with the same key gives the
    // same device. A failed write throws instead of handing out an id that would be lost at
    // restart.
    if (id.isEmpty()) {
        id = newUuid();
        require(prefs.setString(key, id));
    }
    return id;
}

void writeTenant(const QString& tenantId)
{
    auto& prefs = PreferencesStore::instance();
    const QString trimmed = tenantId.trimmed();
    // A blank tenant removes the key, so no tenant of an earlier session stays behind.
    if (trimmed.isEmpty()) {
        require(prefs.remove(kTenantId));
        return;
    }
    // A tenant such as "42" is stored as an integer and any other as text; restoreFromOlderKeys()
    // therefore tries both types.
    if (const auto number = parseWholeNumber(toStd(trimmed)))
        require(prefs.setInt(kTenantId, *number));
    else
        require(prefs.setString(kTenantId, trimmed));
}

// One entry per user, the latest last; entries that cannot be read stay.
void recordInSessionsList(const UserSession& session, const QString& entryText)
{
    auto& prefs = PreferencesStore::instance();
    QStringList kept;
    for (const QString& entry : prefs.getStringList(kSessions).value_or(QStringList())) {
        const Json decoded = parseJsonLenient(toStd(entry));
        // The user's earlier entries are dropped and the new one appended: saving user a over the
        // entries a, b gives b, a.
        if (decoded.is_object() && toQt(textOr(decoded, {"user_id"})) == session.userId)
            continue;
        kept.append(entry);
    }
    kept.append(entryText);
    require(prefs.setStringList(kSessions, kept));
}

// Tokens never stay in the sessions list after a logout.
void stripTokensFromSessionsList()
{
    auto& prefs = PreferencesStore::instance();
    const auto entries = prefs.getStringList(kSessions);
    if (!entries)
        return;
    QStringList stripped;
    for (const QString& entry : *entries) {
        // Only objects that have a token are rewritten. Other entries are copied as they are, so
        // the list keeps its length and order.
        Json decoded = parseJsonLenient(toStd(entry));
        if (decoded.is_object() && decoded.contains("token")) {
            decoded["token"] = "";
            stripped.append(jsonText(decoded));
        } else {
            stripped.append(entry);
        }
    }
    require(prefs.setStringList(kSessions, stripped));
}

std::optional<UserSession> restoreFromOlderKeys()
{
    auto& prefs = PreferencesStore::instance();
    const QString token = prefs.getString(kToken).value_or(QString());
    // The token decides whether there is anything to restore: a tenant alone does not make a
    // session.
    if (token.isEmpty())
        return std::nullopt;
    QString tenant;
    if (const auto text = prefs.getString(kTenantId))
        tenant = *text;
    else if (const auto number = prefs.getInt(kTenantId))
        tenant = QString::number(*number);
    SyncFileLogger::logFailure({{"event", "SESSION_RESTORE_STATUS"},
                                {"token_restored", true},
                                {"tenant", toStd(tenant)},
                                {"has_session", true},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
    // These keys do not hold a user id, so the restored session has an empty one.
    return UserSession{QString(), tenant, token, prefs.getString(kGuestDevice).value_or(QString())};
}

// The preferences keep one set of caches and pull cursors: when another
// account starts a session they are dropped, so it neither sees the previous
// account's records nor pulls from its cursor. A logout keeps them for the
// same account's return. Without a recorded owner (older files) the saved
// session names it; with neither, whatever is there is assumed foreign.
QCoro::Task<> takeAccountData(QString userId)
{
    auto& prefs = PreferencesStore::instance();
    std::optional<QString> owner = prefs.getString(kAccountDataOwner);
    if (!owner) {
        // Reads the session saved before the change, so this function must run before the new
        // session overwrites that key.
        if (const auto text = prefs.getString(kCurrentSession)) {
            const Json decoded = parseJsonLenient(toStd(*text));
            if (decoded.is_object())
                owner = toQt(textOr(decoded, {"user_id"}));
        }
    }
    // The same account keeps its caches and cursors, and its next pull continues from where it
    // stopped.
    if (owner == userId)
        co_return;
    const QStringList keys = prefs.keys();
    // With no owner known, one matching key such as "last_pull_at" is enough to have everything
    // cleared.
    const bool anyHeld = std::any_of(keys.begin(), keys.end(), &LocalRuntimeResetService::isAccountDataKey);
    // A first session on a clean device has nothing of anyone's to drop.
    if (owner || anyHeld)
        co_await LocalRuntimeResetService::clearAccountData(QStringLiteral("ACCOUNT_CHANGED"));
    // Written after the clearing: if the process stops in between, the old owner is still recorded
    // and the next session start clears again.
    require(prefs.setString(kAccountDataOwner, userId));
}

} // namespace

const std::optional<UserSession>& SessionManager::currentSession()
{
    return sessionState().currentSession;
}

const std::optional<QString>& SessionManager::deviceId()
{
    return sessionState().deviceId;
}

void SessionManager::setDeviceId(QString id)
{
    sessionState().deviceId = std::move(id);
}

bool SessionManager::isGuest()
{
    return sessionState().isGuest;
}

void SessionManager::setGuest(bool guest)
{
    sessionState().isGuest = guest;
}

const std::optional<QString>& SessionManager::lastConnectedEmail()
{
    return sessionState().lastConnectedEmail;
}

bool SessionManager::_isLocalTokenValue(const QString& token)
{
    const QString trimmed = token.trimmed();
    // Any token starting with "local_" counts as local, whatever follows. Surrounding spaces are
    // ignored but case is not.
    return trimmed == kLocalPendingToken || trimmed.startsWith(QStringLiteral("local_"));
}

bool SessionManager::isLoggedIn()
{
    // A local placeholder token counts as logged in too; use hasCoreToken() to require a server
    // token.
    return sessionState().currentSession && !sessionState().currentSession->token.isEmpty();
}

bool SessionManager::hasCoreToken()
{
    return sessionState().currentSession && isServerToken(sessionState().currentSession->token);
}

bool SessionManager::canUseCoreApi()
{
    // The guest flag outranks the token: a guest is refused even while a session with a server
    // token is in memory.
    return !isGuest() && hasCoreToken();
}

bool SessionManager::isLocalOnlySession()
{
    return !isGuest() && sessionState().currentSession && _isLocalTokenValue(sessionState().currentSession->token);
}

bool SessionManager::isCoreAuthenticated()
{
    // canUseCoreApi() comes first because it proves that a session exists before its tenant is
    // read.
    return canUseCoreApi() && !sessionState().currentSession->tenantId.trimmed().isEmpty();
}

// Reads the saved session first and falls back to the separate token and tenant keys only when it
// is missing or not a JSON object. Memory is assigned after the token lookup has completed, so the
// state is not half filled while this coroutine is suspended there.
QCoro::Task<> SessionManager::init()
{
    auto& prefs = PreferencesStore::instance();
    std::optional<UserSession> session;
    if (const auto text = prefs.getString(kCurrentSession)) {
        const Json decoded = parseJsonLenient(toStd(*text));
        if (decoded.is_object())
            session = UserSession::fromJson(decoded);
    }
    if (session) {
        // The saved text has an empty token when the credential store accepted it, so the store is
        // asked for the token, with the text's own value passed along.
        session->token = co_await SessionTokenStore::storedToken(session->userId, session->token);
    } else {
        try {
            session = restoreFromOlderKeys();
        } catch (const std::exception& error) {
            // Start-up goes on without a session.
            logSwallowedFailure("SESSION_RESTORE_FAILED", error.what());
            session.reset();
        }
    }

    sessionState().currentSession = session;
    // A user with no device id yet gets one here, and without a session the guest's id is used. A
    // failed write of a new id throws, unlike a failed restore.
    sessionState().deviceId = deviceIdFor(session ? deviceKey(session->userId) : kGuestDevice);
    sessionState().isGuest = prefs.getBool(kIsGuest).value_or(false);
    sessionState().lastConnectedEmail = prefs.getString(kLastEmail);
}

QCoro::Task<> SessionManager::saveSession(UserSession session)
{
    // Must come before the state and the preferences change: it needs the previous saved session
    // to recognise the owner, and its reset would otherwise empty memory after the new session was
    // in place.
    co_await takeAccountData(session.userId);
    auto& prefs = PreferencesStore::instance();
    sessionState().currentSession = session;
    sessionState().deviceId = session.deviceId;

    const bool serverToken = isServerToken(session.token);
    bool held = false;
    // Stays false for a local token or when the store does not take the token; the token is then
    // kept in the preferences so that init() can find it.
    if (serverToken)
        held = co_await SessionTokenStore::save(session.userId, session.token);
    // Removes a token left from an earlier session of this user, so it cannot be picked up in
    // place of the one being saved.
    if (!held)
        co_await SessionTokenStore::erase(session.userId);
    const QString stored = storedSessionText(session, held);
    require(prefs.setString(kCurrentSession, stored));
    // The separate token key follows the same choice as the session text: no plain copy remains
    // once the credential store holds the token.
    require(held ? prefs.remove(kToken) : prefs.setString(kToken, session.token));

    writeTenant(session.tenantId);
    require(prefs.setBool(kTokenValid, serverToken));
    // Sync needs a tenant as well. A server token with a blank tenant gives a valid token and the
    // status "connected", yet sync stays disallowed; a local token gives false for both flags.
    require(prefs.setBool(kSyncAllowed, serverToken && !session.tenantId.trimmed().isEmpty()));
    require(prefs.setString(kRemoteStatus, serverToken ? QStringLiteral("connected") : kLocalPendingToken));

    sessionState().lastConnectedEmail = session.userId;
    if (!session.userId.isEmpty())
        require(prefs.setString(kLastEmail, session.userId));
    // init() takes the device id from this key, so the session's own id has to be stored here to
    // come back after a restart.
    require(prefs.setString(deviceKey(session.userId), session.deviceId));
    // The list receives the same text as the current session, so it holds the token only when the
    // credential store does not.
    recordInSessionsList(session, stored);
}

// Opens a session that works locally until the server has verified it: no tenant, a placeholder
// token and sync disallowed. A server token held for the same user is erased.
QCoro::Task<> SessionManager::saveLocalPendingSession(QString email)
{
    auto& prefs = PreferencesStore::instance();
    const QString normalised = email.trimmed().toLower();
    // Trimming and lowering make different spellings of one email the same user, hence the same
    // device id and cache owner. A blank email becomes the user "local".
    const QString userId = normalised.isEmpty() ? QStringLiteral("local") : normalised;

    QString device = prefs.getString(deviceKey(userId)).value_or(QString());
    // The user's own device id comes first, then the device-wide one, and a new one only when
    // neither exists.
    if (device.isEmpty())
        device = prefs.getString(kDeviceUuid).value_or(newUuid());
    // Stored under the user's key at once, so the same device id is used the next time this user
    // starts a session.
    require(prefs.setString(deviceKey(userId), device));

    co_await takeAccountData(userId);
    const UserSession session{userId, QString(), kLocalPendingToken, device};
    sessionState().currentSession = session;
    sessionState().deviceId = device;
    sessionState().isGuest = false;
    // Without an email the last connected one is kept, here and in the preferences, rather than
    // replaced by "local".
    if (!normalised.isEmpty())
        sessionState().lastConnectedEmail = normalised;

    co_await SessionTokenStore::erase(userId);
    // Written with its placeholder token, which init() needs to recognise the session as
    // local-only after a restart.
    require(prefs.setString(kCurrentSession, jsonText(session.toJson())));
    require(prefs.setString(kToken, kLocalPendingToken));
    require(prefs.remove(kTenantId));
    require(prefs.setBool(kIsGuest, false));
    if (!normalised.isEmpty())
        require(prefs.setString(kLastEmail, normalised));
    require(prefs.setString(kRemoteStatus, kLocalPendingToken));
    require(prefs.setBool(kTokenValid, false));
    require(prefs.setBool(kSyncAllowed, false));
}

// The full reset runs first so that it cannot wipe the guest state written after it. Its failure
// is ignored, and so are failures of the database opening and the hooks, but a failed preference
// write still throws.
QCoro::Task<> SessionManager::startGuestSession()
{
    co_await runBestEffortAsync("START_GUEST_SESSION_RESET_FAILED",
        [] { return SessionSourceOfTruth::clearAll(QStringLiteral("START_GUEST_SESSION_RESET")); });

    auto& prefs = PreferencesStore::instance();
    sessionState().currentSession.reset();
    sessionState().deviceId = deviceIdFor(kGuestDevice);
    sessionState().isGuest = true;
    // When no email is stored, the one in memory stays.
    if (const auto email = prefs.getString(kLastEmail))
        sessionState().lastConnectedEmail = *email;
    require(prefs.remove(kToken));
    require(prefs.remove(kTenantId));
    require(prefs.setBool(kIsGuest, true));

    // Opened once the guest state is in place and before the hooks, so cache warming and the stock
    // signal come after the switch to the guest session.
    co_await runBestEffortAsync("GUEST_DATABASE_OPEN_FAILED", [] { return LocalDatabase::instance().init(QString()); });
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::WarmCaches);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::MarkStockDirty, QStringLiteral("session_stock_rebuild_signal"));
    // Sent last, so listeners that reload on it do so after the steps above have been tried.
    DataChangedBroadcast::instance().add();
}

// Leaves the caches, the pull cursors, their recorded owner and the device id in place;
// takeAccountData() decides at the next session start whether they may stay.
QCoro::Task<> SessionManager::logout()
{
    auto& prefs = PreferencesStore::instance();
    // Read before the session is reset, because the credential store needs the user id to erase
    // the right token.
    const QString leaving = sessionState().currentSession ? sessionState().currentSession->userId : QString();
    // Memory is reset before anything is stored, so the application counts as logged out even if a
    // later write throws.
    sessionState().currentSession.reset();
    sessionState().isGuest = false;

    co_await SessionTokenStore::erase(leaving);
    require(prefs.remove(kCurrentSession));
    require(prefs.remove(kToken));
    require(prefs.remove(kTenantId));
    // The list can hold tokens of several users, and every one of them is blanked, not just that
    // of the user leaving.
    stripTokensFromSessionsList();
    require(prefs.setBool(kIsGuest, false));
    require(prefs.setBool(kTokenValid, false));
    require(prefs.setBool(kSyncAllowed, false));
    require(prefs.setString(kRemoteStatus, QStringLiteral("logged_out")));
}

// Unlike logout(), this forgets the device id in memory and runs the full reset, with
// preserveLocalAccounts passed on to it. It writes no preference itself, so no failed write is
// thrown from here.
QCoro::Task<> SessionManager::clear(bool preserveLocalAccounts)
{
    // Bound first: a capturing lambda written inside co_await is destroyed twice by g++ 12.
    auto fullReset = [preserveLocalAccounts] {
        return SessionSourceOfTruth::clearAll(QStringLiteral("SESSION_CLEAR"), preserveLocalAccounts);
    };
    co_await runBestEffortAsync("SESSION_CLEAR_RESET_FAILED", std::move(fullReset));
    // Runs whether or not the full reset succeeded, so the session in memory is gone in both
    // cases.
    sessionState().currentSession.reset();
    sessionState().isGuest = false;
    sessionState().deviceId.reset();
    // Read after the reset, so the value in memory is replaced only if the key is still there.
    if (const auto email = PreferencesStore::instance().getString(kLastEmail))
        sessionState().lastConnectedEmail = *email;
    // A separate attempt, so the memory caches are emptied even when the full reset failed before
    // reaching them.
    co_await runBestEffortAsync("SESSION_CLEAR_MEMORY_FAILED", [] { return LocalRuntimeResetService::clearMemoryOnly(); });
}
