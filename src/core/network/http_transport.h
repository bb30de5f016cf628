#pragma once

#include "core/network/api_response.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

// Sends one HTTP request on the UI thread and waits for its whole answer.
// Every request here follows the same safety rules: redirects only within the
// same origin, certificate errors never ignored, and header values holding
// control characters refused before anything is sent.
class HttpTransport final {
public:
    enum class Method { Get, Post, Put, Delete };
    // In insertion order.
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    static HttpTransport& instance();

    // The limit runs on the program clock (Clock::monotonicMs). Throws
    // NetworkTimeoutError past the limit, NetworkSocketError when the connection
    // fails or is cut, HttpClientError for every other transport failure.
    QCoro::Task<ApiResponse> send(Method method, QString url, Headers headers, std::optional<QByteArray> body,
        std::chrono::milliseconds timeout);

private:
    QNetworkAccessManager m_manager;
};
