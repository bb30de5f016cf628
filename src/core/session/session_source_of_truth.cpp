/*
 * Resets the program to a signed-out state in a fixed order: background work stops, runtime caches
 * are emptied, the database closes, stored tokens are erased, and the preferences are rewritten
 * last. The preferences come last because the list of users whose tokens must go is read from
 * them. Steps run through best-effort wrappers, so a failed one does not keep the later ones from
 * running.
 */
#include "core/session/session_source_of_truth.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/session/local_runtime_reset_service.h"
#include "core/session/runtime_reset_guard.h"
#include "core/session/session_manager.h"
#include "core/session/session_token_store.h"
#include "core/utils/value_text.h"

#include <QDebug>

#include <array>

namespace {

// Kept by every reset, whatever the caller asks, but only as non-empty strings.
constexpr std::array kIdentityKeys = {"device_id_guest", "tiravend_device_uuid", "last_connected_email"};

// Kept only when the caller asks to preserve local accounts. A key in neither list is lost on
// reset, so a new preference that must survive has to be added to one of them.
constexpr std::array kPreservedKeys = {
    // local accounts
    "tiravend_local_accounts_v2", "local_account_exists", "local_account_name", "local_account_email",
    "local_account_business_name", "local_account_phone", "local_account_verification_requested_at",
    "local_account_sector_code", "local_account_sector_label", "local_account_status",
    "tiravend_local_account_created", "tiravend_account_verified",
    // profile
    "profile_name", "profile_email", "profile_phone", "profile_email_verified_at",
    // the assistant's local conversations
    "ai_conversations_local", "ai_messages_local", "ai_active_conversation_tiravend", "ai_active_conversation_ordamontex"};

// Builds the kept preferences first and writes them once, so a failed write
// leaves the file as it was instead of half-wiped.
void resetPreferences(bool preserveLocalAccounts)
{
    auto& prefs = PreferencesStore::instance();
    Json kept = Json::object();
    for (const char* key : kIdentityKeys) {
        const auto value = prefs.rawValue(QString::fromLatin1(key));
        // An empty or non-string identity is dropped, so it reads as absent afterwards.
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty())
            kept[key] = *value;
    }
    if (preserveLocalAccounts) {
        // These are copied as they are, whatever their type and even when empty.
        for (const char* key : kPreservedKeys) {
            if (const auto value = prefs.rawValue(QString::fromLatin1(key)))
                kept[key] = *value;
        }
    }
    if (!prefs.replaceAll(kept))
        qWarning().noquote() << "SESSION_RESET_PREFERENCES_FAILED";
}

// Everyone whose token the credential store may hold: the loaded session and
// every user of the sessions list.
QStringList signedInUsers()
{
    QStringList users;
    if (const auto& session = SessionManager::currentSession())
        users.append(session->userId);
    // Each entry is a JSON text of its own; one that does not decode to an object is skipped. The
    // loaded session may appear here again, which is harmless because eraseAll removes duplicates.
    for (const QString& entry : PreferencesStore::instance().getStringList(QStringLiteral("sessions")).value_or(QStringList())) {
        const Json decoded = parseJsonLenient(toStd(entry));
        if (decoded.is_object())
            users.append(toQt(textOr(decoded, {"user_id"})));
    }
    return users;
}

} // namespace

QCoro::Task<> SessionSourceOfTruth::clearAll(QString reason, bool preserveLocalAccounts)
{
    // Lives in the coroutine frame, so it spans all the awaits below and ends with the reset.
    RuntimeResetScope scope(reason);
    // The sources of background work stop first, so that they do not refill the caches or use the
    // database while these go away.
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::StopSyncEngine);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::DisconnectRealtime);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::StopConnectivityMonitoring);
    // Bound first: a capturing lambda written inside co_await is destroyed twice by g++ 12.
    auto clearRuntime = [reason] { return LocalRuntimeResetService::clearRuntime(reason); };
    co_await runBestEffortAsync("RUNTIME_RESET_FAILED", std::move(clearRuntime));
    co_await runBestEffortAsync("DATABASE_CLOSE_FAILED", [] { return LocalDatabase::instance().close(); });
    // Must run before the preferences are reset: "sessions" is not a kept key, so afterwards the
    // other users' tokens could no longer be found.
    co_await SessionTokenStore::eraseAll(signedInUsers());
    runBestEffort("SESSION_RESET_PREFERENCES_FAILED", [preserveLocalAccounts] { resetPreferences(preserveLocalAccounts); });
}
