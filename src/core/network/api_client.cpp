/*
 * Turns each call into one HttpTransport request: headers are built from the current session and
 * the body becomes JSON text, then send() puts the API base address before the path and awaits the
 * answer. The verb methods are plain functions that return send()'s task, so a failure while
 * encoding is thrown by the call itself, before there is a task to await. Nothing is kept between
 * calls, so a changed session shows in the next request.
 */
#include "core/network/api_client.h"

#include "core/network/server_address.h"
#include "core/session/session_manager.h"

namespace {

// dump() throws when a string in the body is not valid UTF-8.
QByteArray encode(const Json& body)
{
    return QByteArray::fromStdString(body.dump());
}

// Takes its arguments by value because the coroutine outlives the call that started it; references
// to a caller's temporaries would dangle across the co_await.
QCoro::Task<ApiResponse> send(HttpTransport::Method method, QString path, HttpTransport::Headers headers,
    std::optional<QByteArray> body, std::chrono::milliseconds timeout)
{
    co_return co_await HttpTransport::instance().send(method, ServerAddress::apiBase() + path, std::move(headers),
        std::move(body), timeout);
}

} // namespace

QCoro::Task<ApiResponse> ApiClient::get(QString path)
{
    return send(HttpTransport::Method::Get, std::move(path), _buildHeaders(false), std::nullopt, kRequestTimeout);
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, Json body)
{
    return send(HttpTransport::Method::Post, std::move(path), _buildHeaders(true), encode(body), kRequestTimeout);
}

QCoro::Task<ApiResponse> ApiClient::put(QString path, Json body)
{
    return send(HttpTransport::Method::Put, std::move(path), _buildHeaders(true), encode(body), kRequestTimeout);
}

QCoro::Task<ApiResponse> ApiClient::del(QString path)
{
    return send(HttpTransport::Method::Delete, std::move(path), _buildHeaders(false), std::nullopt, kRequestTimeout);
}

QCoro::Task<ApiResponse> ApiClient::postPublic(QString path, Json body, std::chrono::seconds timeout)
{
    return send(HttpTransport::Method::Post, std::move(path), _buildHeaders(true, false, false, false), encode(body),
        timeout);
}

HttpTransport::Headers ApiClient::_buildHeaders(bool hasBody, bool includeAuth, bool includeTenant, bool includeDevice)
{
    HttpTransport::Headers headers{{"Accept", "application/json"}};
    if (hasBody)
        headers.emplace_back("Content-Type", "application/json");

    const auto& session = SessionManager::currentSession();
    // The token is read only after hasCoreToken() has answered true. A guest sends no
    // Authorization header, whatever token the session holds.
    if (includeAuth && !SessionManager::isGuest() && SessionManager::hasCoreToken() && !session->token.isEmpty())
        headers.emplace_back("Authorization", "Bearer " + session->token.toUtf8());
    if (includeTenant && SessionManager::canUseCoreApi() && session && !session->tenantId.isEmpty())
        headers.emplace_back("X-Tenant-ID", session->tenantId.toUtf8());
    const auto& deviceId = SessionManager::deviceId();
    if (includeDevice && deviceId && !deviceId->isEmpty())
        headers.emplace_back("X-Device-ID", deviceId->toUtf8());
    return headers;
}
