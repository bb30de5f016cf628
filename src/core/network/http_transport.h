#pragma once

#include "core/network/api_response.h"
#include "core/utils/json.h"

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
// same origin, certificate errors never ignored, header values holding
// control characters refused before anything is sent, and an answer cut off
// as soon as it outgrows kMaxAnswerBytes, before it is all held in memory.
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

    // What an answer body may weigh; parsing refuses larger texts anyway.
    static constexpr qint64 kMaxAnswerBytes = qint64(kMaxJsonTextBytes);
    static constexpr auto kAnswerTooLarge = "Réponse du serveur trop volumineuse : le téléchargement a été interrompu.";
    // Tests lower the cap to keep their bodies small; 0 restores kMaxAnswerBytes.
    void setAnswerCapForTesting(qint64 bytes) { m_answerCap = bytes > 0 ? bytes : kMaxAnswerBytes; }

    // The limit runs on the program clock (Clock::monotonicMs). Throws
    // NetworkTimeoutError past the limit, NetworkSocketError when the connection
    // fails or is cut, HttpClientError for every other transport failure (an
    // answer over the cap: kAnswerTooLarge).
    QCoro::Task<ApiResponse> send(Method method, QString url, Headers headers, std::optional<QByteArray> body,
        std::chrono::milliseconds timeout);

private:
    QNetworkAccessManager m_manager;
    qint64 m_answerCap = kMaxAnswerBytes;
};
