#include "core/session/session_token_store.h"

#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/preferences_store.h"
#include "core/platform/secret_store.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QDebug>

namespace {

const QString kSecretKey = QStringLiteral("session_token");

struct FallbackNotice {
    bool logged = false;
};

void noteFallback(const char* operation)
{
    auto& notice = processInstance<FallbackNotice>();
    if (notice.logged)
        return;
    notice.logged = true;
    qWarning().noquote() << "SECRET_STORE_FALLBACK: no credential store answered; the token stays in the preferences";
    SyncFileLogger::logFailure({{"event", "SECRET_STORE_FALLBACK"}, {"operation", operation}, {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

// Whether the store answered changes nothing for an erase.
QCoro::Task<> discard(QCoro::Task<bool> removal)
{
    co_await std::move(removal);
}

} // namespace

QCoro::Task<bool> SessionTokenStore::save(QString token)
{
    bool held = false;
    try {
        held = co_await SecretStore::instance().write(kSecretKey, token);
    } catch (const std::exception& error) {
        logSwallowedFailure("SECRET_STORE_WRITE_FAILED", error.what());
        held = false;
    }
    if (!held)
        noteFallback("save");
    co_return held;
}

QCoro::Task<QString> SessionTokenStore::storedToken()
{
    try {
        const auto stored = co_await SecretStore::instance().read(kSecretKey);
        if (stored.value && !stored.value->isEmpty())
            co_return *stored.value;
    } catch (const std::exception& error) {
        // The preferences may still hold the token.
        logSwallowedFailure("SECRET_STORE_READ_FAILED", error.what());
    }
    auto& prefs = PreferencesStore::instance();
    if (const auto text = prefs.getString(QStringLiteral("current_session"))) {
        const Json session = parseJsonLenient(toStd(*text));
        const QString token = toQt(textOr(session, {"token"}));
        if (!token.isEmpty())
            co_return token;
    }
    co_return prefs.getString(QStringLiteral("token")).value_or(QString());
}

QCoro::Task<> SessionTokenStore::erase()
{
    co_await runBestEffortAsync("SECRET_STORE_ERASE_FAILED",
        [] { return discard(SecretStore::instance().remove(kSecretKey)); });
}
