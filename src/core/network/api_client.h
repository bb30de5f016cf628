#pragma once

#include "core/network/api_response.h"
#include "core/network/http_transport.h"
#include "core/utils/json.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>

// Every call to the back office: builds the address (ServerAddress::apiBase()
// followed by the caller's path, which starts with "/" and carries its own
// query) and the headers from the session, encodes the JSON body and applies
// the time limit. It keeps no state and catches nothing: NetworkTimeoutError,
// NetworkSocketError and HttpClientError reach the caller; error statuses are
// answers. Credentialed callers go through ApiWrapper.
class ApiClient {
public:
    static constexpr std::chrono::seconds kRequestTimeout{10};

    ApiClient() = delete;

    static QCoro::Task<ApiResponse> get(QString path);
    static QCoro::Task<ApiResponse> post(QString path, Json body);
    static QCoro::Task<ApiResponse> put(QString path, Json body);
    static QCoro::Task<ApiResponse> del(QString path);
    // Without any session header (only Accept and Content-Type), within the caller's limit.
    static QCoro::Task<ApiResponse> postPublic(QString path, Json body, std::chrono::seconds timeout);

    static HttpTransport::Headers _buildHeaders(bool hasBody, bool includeAuth = true, bool includeTenant = true,
        bool includeDevice = true);
};
