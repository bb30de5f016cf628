/*
 * Keeps bearer tokens in the system credential store, one entry per user, and tells callers when
 * the preferences must hold the token instead. Saving reports whether the store took the token,
 * and reading falls back from the session to the store and then to the preferences. Erasing covers
 * the users' entries together with the shared one. Store failures are logged here and not passed
 * on.
 */
#include "core/session/session_token_store.h"

#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secret_store.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QDebug>

#include <functional>

namespace {

// Older versions kept one entry for whoever signed in last.
const QString kSharedSecretKey = QStringLiteral("session_token");

// User "u1" gets "session_token_u1", which cannot collide with the shared "session_token".
QString secretKey(const QString& userId)
{
    return kSharedSecretKey + QLatin1Char('_') + userId;
}

// Held once per process, so the fallback is reported on the first failure only, whichever user it
// concerns.
struct FallbackNotice {
    bool logged = false;
};

void noteFallback(const char* operation)
{
    auto& notice = processInstance<FallbackNotice>();
    if (notice.logged)
        return;
    // Set before logging, so a failure while logging does not lead to a second attempt.
    notice.logged = true;
    qWarning().noquote() << "SECRET_STORE_FALLBACK: no credential store answered; the token stays in the preferences";
    SyncFileLogger::logFailure({{"event", "SECRET_STORE_FALLBACK"}, {"operation", operation}, {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

// Whether the store answered changes nothing for an erase.
QCoro::Task<> discard(QCoro::Task<bool> removal)
{
    // Drops the bool so that the removal fits the Task<> shape eraseAll hands to its best-effort
    // wrapper. An exception still passes through and is logged there.
    co_await std::move(removal);
}

} // namespace

// A refused write and a thrown one both end as false, and the caller then has to keep the token in
// the preferences.
QCoro::Task<bool> SessionTokenStore::save(QString userId, QString token)
{
    bool held = false;
    try {
        held = co_await SecretStore::instance().write(secretKey(userId), token);
    } catch (const std::exception& error) {
        logSwallowedFailure("SECRET_STORE_WRITE_FAILED", error.what());
        held = false;
    }
    if (!held)
        noteFallback("save");
    co_return held;
}

QCoro::Task<QString> SessionTokenStore::storedToken(QString userId, QString sessionToken)
{
    // A token kept with the session means the store did not take it, so the store is not asked.
    if (!sessionToken.isEmpty())
        co_return sessionToken;
    try {
        const auto stored = co_await SecretStore::instance().read(secretKey(userId));
        // An empty entry counts as missing and falls through to the preferences.
        if (stored.value && !stored.value->isEmpty())
            co_return *stored.value;
    } catch (const std::exception& error) {
        // The preferences may still hold the token.
        logSwallowedFailure("SECRET_STORE_READ_FAILED", error.what());
    }
    co_return PreferencesStore::instance().getString(QStringLiteral("token")).value_or(QString());
}

QCoro::Task<> SessionTokenStore::erase(QString userId)
{
    QStringList users{userId};
    co_await eraseAll(std::move(users));
}

QCoro::Task<> SessionTokenStore::eraseAll(QStringList userIds)
{
    // The shared entry goes first and is removed even for an empty user list.
    QStringList keys{kSharedSecretKey};
    for (const QString& userId : std::as_const(userIds))
        keys.append(secretKey(userId));
    keys.removeDuplicates();
    for (const QString& key : std::as_const(keys)) {
        // Bound first: a capturing lambda written inside co_await is destroyed twice by g++ 12.
        std::function<QCoro::Task<>()> removal = [key] { return discard(SecretStore::instance().remove(key)); };
        // Each key has its own wrapper, so a failure on one still lets the rest be erased.
        co_await runBestEffortAsync("SECRET_STORE_ERASE_FAILED", std::move(removal));
    }
}
