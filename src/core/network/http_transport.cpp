#include "core/network/http_transport.h"

#include "core/logging/sync_file_logger.h"
#include "core/network/http_client_error.h"
#include "core/network/network_timeout_error.h"
#include "core/utils/clock_timer.h"
#include "core/utils/singleton_registry.h"
#include "core/values/network_socket_error.h"
#include "core/values/sync_time.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// CR and LF would let a stored value add headers or split the request.
bool hasControlCharacter(const QByteArray& value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

void refuseUnsafeHeaders(const HttpTransport::Headers& headers)
{
    for (const auto& [name, value] : headers) {
        if (!hasControlCharacter(value))
            continue;
        // The value may be a credential: only the header's name is logged.
        SyncFileLogger::logFailure(Json{{"event", "HTTP_HEADER_REFUSED"}, {"header", name.toStdString()},
            {"timestamp", toStd(SyncTime::nowLocalIso())}});
        throw HttpClientError("HTTP_HEADER_REFUSED");
    }
}

// Failures of the connection itself, as opposed to the exchange over it.
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// Qt flags 4xx and 5xx answers as errors; for the program they are answers.
bool isAnsweredStatus(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return true;
    const bool statusError = error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolUnknownError
        && error != QNetworkReply::ProtocolFailure;
    return statusError && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

[[noreturn]] void throwTransportFailure(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    const std::string detail = reply.errorString().toStdString();
    if (error == QNetworkReply::TimeoutError)
        throw NetworkTimeoutError("TimeoutException: the server did not answer in time");
    if (isConnectionFailure(error))
        throw NetworkSocketError("SocketException: " + detail);
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        throw HttpClientError("HTTP_REDIRECT_REFUSED");
    if (error == QNetworkReply::SslHandshakeFailedError)
        throw HttpClientError("HandshakeException: " + detail);
    throw HttpClientError("ClientException: " + detail);
}

QNetworkReply* start(QNetworkAccessManager& manager, HttpTransport::Method method, const QNetworkRequest& request,
    const std::optional<QByteArray>& body)
{
    switch (method) {
    case HttpTransport::Method::Get:
        return manager.get(request);
    case HttpTransport::Method::Post:
        return manager.post(request, body.value_or(QByteArray()));
    case HttpTransport::Method::Put:
        return manager.put(request, body.value_or(QByteArray()));
    case HttpTransport::Method::Delete:
        return manager.deleteResource(request);
    }
    Q_UNREACHABLE();
}

} // namespace

HttpTransport::HttpTransport() = default;
HttpTransport::~HttpTransport() = default;

HttpTransport& HttpTransport::instance()
{
    return processInstance<HttpTransport>();
}

QCoro::Task<ApiResponse> HttpTransport::send(Method method, QString url, Headers headers, std::optional<QByteArray> body,
    std::chrono::milliseconds timeout)
{
    refuseUnsafeHeaders(headers);

    QNetworkRequest request{QUrl(url)};
    // A redirect to another origin would carry the session's credentials there.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    // Certificate errors are never ignored: nothing here answers sslErrors().
    std::unique_ptr<QNetworkReply, DeleteLater> reply(start(m_manager, method, request, body));
    bool timedOut = false;
    QNetworkReply* raw = reply.get();
    // Owned by this frame and stopped once the reply is in: its handler writes
    // into the frame, so it must never fire after the frame is gone.
    ClockTimer limit;
    QObject::connect(&limit, &ClockTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    limit.start(timeout);
    // Cut as soon as the announced or received size passes the cap. Shared:
    // a reply left behind by a dropped frame may still report progress.
    const auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
        [raw, tooLarge, cap = m_answerCap](qint64 received, qint64 total) {
            if (*tooLarge || (received <= cap && total <= cap))
                return;
            *tooLarge = true;
            raw->abort();
        });

    co_await raw;
    limit.stop();

    if (timedOut)
        throw NetworkTimeoutError("TimeoutException: the server did not answer in time");
    if (*tooLarge) {
        SyncFileLogger::logFailure(Json{{"event", "HTTP_ANSWER_TOO_LARGE"}, {"path", raw->url().path().toStdString()},
            {"limit_bytes", m_answerCap}, {"timestamp", toStd(SyncTime::nowLocalIso())}});
        throw HttpClientError(kAnswerTooLarge);
    }
    if (!isAnsweredStatus(*raw))
        throwTransportFailure(*raw);
    const QByteArray answer = raw->readAll();
    co_return ApiResponse{raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), answer.toStdString()};
}
