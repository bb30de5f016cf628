/*
 * Turns the caller's text and the session's identity into one JSON object, posts it through the
 * public endpoint, and falls back to a JSON list in the preferences store when no 2xx answer comes
 * back. The post and the local save run one after the other in the same coroutine, so the result
 * tells which of the two kept the request.
 */
#include "services/support_request_service.h"

#include "core/network/api_client.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <stdexcept>

namespace {

const QString kKept = QStringLiteral("tiravend_local_support_requests");
const QString kUnreadable = QStringLiteral("tiravend_local_support_requests_unreadable");

// An absent value becomes JSON null, so the key still appears in the request.
Json nullableText(const std::optional<QString>& value)
{
    return value ? Json(toStd(*value)) : Json(nullptr);
}

} // namespace

SupportRequestService& SupportRequestService::instance()
{
    return processInstance<SupportRequestService>();
}

QCoro::Task<bool> SupportRequestService::sendRequest(QString contact, QString description, QString module, QString type)
{
    // The session is read before the co_await, so signing in or out during the post does not
    // change this request.
    const auto& session = SessionManager::currentSession();
    Json request = Json::object();
    request["type"] = toStd(type);
    request["module"] = toStd(module);
    request["description"] = toStd(description);
    request["contact"] = toStd(contact);
    request["source"] = "tiravend_mobile";
    request["device_id"] = nullableText(SessionManager::deviceId());
    request["tenant_id"] = session ? Json(toStd(session->tenantId)) : Json(nullptr);
    request["user_id"] = session ? Json(toStd(session->userId)) : Json(nullptr);
    request["user_name"] = nullableText(SessionManager::lastConnectedEmail());
    request["is_guest"] = SessionManager::isGuest();

    bool accepted = false;
    try {
        const ApiResponse response = co_await ApiClient::postPublic(QStringLiteral("/tiravend/support-requests"), request, kTimeout);
        // A 204 counts as accepted; a 302 or a 500 leads to the local save.
        accepted = response.statusCode >= 200 && response.statusCode <= 299;
    } catch (const std::exception&) {
        // Time limit, socket or transport: kept below like a refusal.
    }
    // This stands outside the try, so a failed preferences write reaches the caller as an
    // exception instead of passing for a kept request.
    if (!accepted)
        _saveLocally(request);
    co_return accepted;
}

void SupportRequestService::_saveLocally(const Json& request)
{
    PreferencesStore& prefs = PreferencesStore::instance();
    const QString text = prefs.getString(kKept).value_or(QStringLiteral("[]"));
    Json list = parseJsonLenient(toStd(text));
    if (!list.is_array()) {
        // Earlier unreadable text is extended, not replaced. This write comes before the main key
        // is overwritten: if it fails, the throw leaves that key as it was.
        const QString earlier = prefs.getString(kUnreadable).value_or(QString());
        if (!prefs.setString(kUnreadable, earlier.isEmpty() ? text : earlier + QLatin1Char('\n') + text))
            throw std::runtime_error("PREFERENCES_WRITE_FAILED");
        list = Json::array();
    }
    Json kept = request;
    // Only the kept copy carries this stamp; the posted object never has it.
    kept["saved_locally_at"] = toStd(SyncTime::nowLocalIso());
    list.push_back(std::move(kept));
    if (!prefs.setString(kKept, toQt(list.dump())))
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
}
