/*
 * Sends push chunks and pull requests to the server. Both need an authenticated core session and
 * get a device id from `_resolveDeviceId` when the body has none. `sendChunk` also removes local
 * database ids from the data of each item and checks the circuit breaker, so that its result can
 * tell a request that never left from one without an answer. `pull` fills in the tenant id from
 * the session instead.
 */
#include "core/sync_engine/sync_transport.h"

#include "core/network/api_wrapper.h"
#include "core/network/circuit_breaker.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/value_text.h"

#include <QSet>
#include <QUuid>

const QString SyncTransport::kChunkPath = QStringLiteral("/ordamontex/sync/chunk");
const QString SyncTransport::kPullPath = QStringLiteral("/ordamontex/sync/pull");

namespace {

// Matched exactly, including case. The uuid keys are not listed and survive: {"sale_id": 12,
// "sale_uuid": "a1"} becomes {"sale_uuid": "a1"}.
const QSet<QString>& localIdKeys()
{
    static const QSet<QString> keys{"client_id",  "produit_id", "caisse_id", "facture_id", "sale_id",   "invoice_id",
                                    "product_id", "payment_id", "clientId",  "produitId",  "caisseId",  "factureId",
                                    "saleId",     "invoiceId",  "productId", "paymentId"};
    return keys;
}

// Blank means missing, null or an empty string. A number such as 0 or a text of spaces counts as a
// value and is kept.
bool isBlank(const Json& body, const char* key)
{
    const auto it = body.find(key);
    return it == body.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
}

// Declared ahead because lists, maps and values strip each other recursively.
Json stripValue(const Json& value, int depth);

Json stripList(const Json& list, int depth)
{
    Json out = Json::array();
    for (const Json& element : list)
        out.push_back(element.is_object() || element.is_array() ? stripValue(element, depth + 1) : element);
    return out;
}

Json stripMap(const Json& map, int depth)
{
    Json out = Json::object();
    for (const auto& [key, value] : map.items()) {
        if (localIdKeys().contains(toQt(key)))
            continue;
        try {
            out[key] = value.is_object() || value.is_array() ? stripValue(value, depth + 1) : value;
        } catch (...) { // nested too deep: the value goes as it is
            // The nearest enclosing map catches the depth error, so only that one value keeps its
            // local ids while its siblings are still stripped.
            out[key] = value;
        }
    }
    return out;
}

Json stripValue(const Json& value, int depth)
{
    // The depth limit bounds the recursion. The outermost map is at depth 0, and each nested map
    // or list adds one.
    if (depth > kMaxJsonDepth)
        throw std::runtime_error("payload nested too deep");
    return value.is_object() ? stripMap(value, depth) : stripList(value, depth);
}

} // namespace

Json SyncTransport::_stripLocalIds(const Json& map)
{
    if (!map.is_object())
        return map;
    return stripMap(map, 0);
}

QCoro::Task<QString> SyncTransport::_resolveDeviceId()
{
    // Sources are tried in order: the id held by the session manager, then the stored one, then a
    // new UUID.
    if (const auto& known = SessionManager::deviceId(); known && !known->isEmpty())
        co_return QString(*known);
    const auto& session = SessionManager::currentSession();
    // The stored id is kept per user, with one shared entry for use without a session: user "42"
    // reads "device_id_42", no session reads "device_id_guest".
    const QString key = QStringLiteral("device_id_") + (session ? session->userId : QStringLiteral("guest"));
    auto& prefs = PreferencesStore::instance();
    QString id = prefs.getString(key).value_or(QString());
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        prefs.setString(key, id);
    }
    // Remembered so that later calls return at the first check, without reading the preferences.
    SessionManager::setDeviceId(id);
    co_return id;
}

Json SyncTransport::_withDeviceId(Json body, const QString& deviceId)
{
    if (isBlank(body, "device_id"))
        body["device_id"] = toStd(deviceId);
    return body;
}

Json SyncTransport::_stripItems(const Json& body)
{
    const auto items = body.find("items");
    if (items == body.end() || !items->is_array())
        return body;
    try {
        Json stripped = Json::array();
        for (const Json& item : *items) {
            if (!item.is_object()) {
                stripped.push_back(item);
                continue;
            }
            // Only the "data" object of an item is stripped; the keys beside it stay as they are.
            // Working on a copy keeps `body` intact for the fallback in the handler.
            Json copy = item;
            if (const auto data = copy.find("data"); data != copy.end() && data->is_object())
                *data = _stripLocalIds(*data);
            stripped.push_back(std::move(copy));
        }
        Json out = body;
        out["items"] = std::move(stripped);
        return out;
    } catch (...) {
        // The request still goes, with the items as they were.
        return body;
    }
}

QCoro::Task<SyncSendResult> SyncTransport::sendChunk(Json body)
{
    // The default result has `sent` false, which tells the caller that no request left the device.
    if (!SessionManager::isCoreAuthenticated())
        co_return SyncSendResult{};
    const QString deviceId = co_await _resolveDeviceId();
    // A body that is not an object is replaced by an empty one, because the device id can only be
    // added to an object.
    Json request = _stripItems(_withDeviceId(body.is_object() ? std::move(body) : Json::object(), deviceId));
    // Same test as the wrapper's, with no await in between: a refused request never left the device.
    if (CircuitBreaker::isOpen() && !CircuitBreaker::allowsRequests())
        co_return SyncSendResult{};
    auto response = co_await ApiWrapper::post(kChunkPath, std::move(request));
    // `sent` is true even when `response` is empty: the request was handed over but got no answer.
    co_return SyncSendResult{true, std::move(response)};
}

QCoro::Task<std::optional<ApiResponse>> SyncTransport::pull(Json body)
{
    // The empty result does not say why; a caller that must tell a missing session apart has to
    // check the session itself.
    if (!SessionManager::isCoreAuthenticated())
        co_return std::nullopt;
    const QString deviceId = co_await _resolveDeviceId();
    Json request = _withDeviceId(body.is_object() ? std::move(body) : Json::object(), deviceId);
    // A tenant id given by the caller wins. When neither the body nor the session has one, the
    // field is left as it was.
    if (isBlank(request, "tenant_id")) {
        const auto& session = SessionManager::currentSession();
        if (session && !session->tenantId.isEmpty())
            request["tenant_id"] = toStd(session->tenantId);
    }
    co_return co_await ApiWrapper::post(kPullPath, std::move(request));
}
