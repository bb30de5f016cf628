/*
 * Runs the requests of every verb through one coroutine, sendWrapped(), with a Wrapped value
 * holding what differs between them. A request first passes the circuit breaker, then goes out
 * through ApiClient, and an answer is reported to ApiState and ConnectionState before its status
 * is handled. Error answers are still returned to the caller after their message; a caught
 * exception ends as an empty optional. Network failures raise no toast here, since the breaker
 * tells the user itself when it opens.
 */
#include "core/network/api_wrapper.h"

#include "core/feedback/feedback_service.h"
#include "core/logging/sync_file_logger.h"
#include "core/feedback/user_feedback.h"
#include "core/network/api_client.h"
#include "core/network/api_state.h"
#include "core/network/circuit_breaker.h"
#include "core/network/connection_state.h"
#include "core/network/offline_exception.h"
#include "core/platform/preferences_store.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QScopeGuard>

const QString ApiWrapper::kGenericErrorText = QStringLiteral("Une erreur est survenue");
// This text is stored in the preferences; the notice below is the one shown to the user.
const QString ApiWrapper::kExpiredSessionMessage
    = QStringLiteral("Session en ligne expiree. Synchronisation suspendue jusqua reconnexion.");
const QString ApiWrapper::kExpiredSessionNotice
    = QStringLiteral("Vous pouvez continuer a travailler hors ligne. La synchronisation reprendra apres reconnexion.");

namespace {

enum class Verb { Get, Post, Put, Delete };

struct Wrapped {
    Verb verb;
    QString path;
    Json body;
    bool displayLoader = false;
    bool expireOn401 = true;
    // feedback::showAutoError, or feedback::showError for deletions.
    bool autoFeedback = true;
    // False where the caller has its own answer to a failure (background reads
    // that keep the local data, creations that fall back to the device): the
    // failure is logged, not shown, so it never replaces the caller's message.
    bool reportErrors = true;
};

void toast(const Wrapped& request, const QString& text)
{
    if (!request.reportErrors) {
        SyncFileLogger::logFailure(Json{{"event", "API_REQUEST_FAILED_QUIETLY"},
                                        {"path", toStd(request.path)},
                                        {"error", toStd(text)},
                                        {"timestamp", toStd(SyncTime::nowLocalIso())}});
        return;
    }
    if (request.autoFeedback)
        feedback::showAutoError(text);
    else
        feedback::showError(text);
}

// Not a coroutine itself: it hands on ApiClient's task. Path and body are copied, so the request
// stays whole for the handling after the answer.
QCoro::Task<ApiResponse> dispatch(const Wrapped& request)
{
    switch (request.verb) {
    case Verb::Get:
        return ApiClient::get(request.path);
    case Verb::Post:
        return ApiClient::post(request.path, request.body);
    case Verb::Put:
        return ApiClient::put(request.path, request.body);
    case Verb::Delete:
        return ApiClient::del(request.path);
    }
    Q_UNREACHABLE();
}

// Takes the request by value so that it lives in the coroutine frame: the loader guard and the
// handlers still read it after the co_await.
QCoro::Task<std::optional<ApiResponse>> sendWrapped(Wrapped request)
{
    if (request.displayLoader)
        UserFeedback::instance().showLoader();
    // Also when the handling below fails and the error goes on to the caller.
    const auto hideLoader = qScopeGuard([&request] {
        if (request.displayLoader)
            UserFeedback::instance().hideLoader();
    });

    try {
        // While the circuit is open and the cooldown runs, the request ends here without touching
        // the network. The exception lands in the first handler below, so the caller gets none,
        // just as after a time-out. Once the cooldown is over, the request is sent although the
        // circuit is still open, and an answer below 500 closes it.
        if (CircuitBreaker::isOpen() && !CircuitBreaker::allowsRequests())
            throw OfflineException::circuitOpen();
        ApiResponse response = co_await dispatch(request);
        ApiState::markSuccess();
        ConnectionState::instance().recordAnswer();
        // Server errors say nothing about reachability either way.
        if (response.statusCode < 500)
            CircuitBreaker::recordSuccess();
        // A 401 with expireOn401 false takes the second branch and reports its own message, as a
        // 404 would. A 503 ends there too, having left the breaker's count as it was.
        if (response.statusCode == 401 && request.expireOn401)
            ApiWrapper::_markRemoteSessionExpired(request.autoFeedback);
        else if (response.statusCode >= 400)
            toast(request, ApiWrapper::errorText(response.body));
        co_return response;
    } catch (const std::exception& error) { // shown, or counted by the breaker; the caller gets no answer
        // The refusal thrown above also counts as a network failure, but an already open breaker
        // only raises its number.
        if (CircuitBreaker::isNetworkFailure(error)) {
            CircuitBreaker::recordFailure(error);
            ConnectionState::instance().recordNetworkFailure();
        } else
            toast(request, QString::fromUtf8(error.what()));
    } catch (...) { // shown; the caller gets no answer
        toast(request, ApiWrapper::kGenericErrorText);
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<ApiResponse>> ApiWrapper::post(QString path, Json body, ApiPostOptions options)
{
    return sendWrapped(Wrapped{Verb::Post, std::move(path), std::move(body), options.displayLoader, options.redirectOn401,
        true, options.reportErrors});
}

QCoro::Task<std::optional<ApiResponse>> ApiWrapper::get(QString path, bool redirectOn401, bool reportErrors)
{
    return sendWrapped(Wrapped{Verb::Get, std::move(path), Json(), false, redirectOn401, true, reportErrors});
}

QCoro::Task<std::optional<ApiResponse>> ApiWrapper::put(QString path, Json body)
{
    return sendWrapped(Wrapped{Verb::Put, std::move(path), std::move(body), false, true, true});
}

QCoro::Task<std::optional<ApiResponse>> ApiWrapper::del(QString path, bool redirectOn401)
{
    // The last false is autoFeedback, which sends error texts to showError; reportErrors keeps its
    // default of true.
    return sendWrapped(Wrapped{Verb::Delete, std::move(path), Json(), false, redirectOn401, false});
}

void ApiWrapper::_markRemoteSessionExpired(bool useAutoFeedback)
{
    auto& prefs = PreferencesStore::instance();
    // Written in this order; a failed write stops the rest (the next 401 tries again).
    [[maybe_unused]] const bool written = prefs.setBool(QStringLiteral("tiravend_local_authenticated"), true)
        && prefs.setBool(QStringLiteral("tiravend_remote_token_valid"), false)
        && prefs.setBool(QStringLiteral("tiravend_sync_allowed"), false)
        && prefs.setString(QStringLiteral("tiravend_remote_session_status"), QStringLiteral("expired"))
        && prefs.setString(QStringLiteral("tiravend_remote_session_message"), kExpiredSessionMessage)
        && prefs.setString(QStringLiteral("tiravend_remote_session_expired_at"), SyncTime::nowLocalIso());
    // Comes after the writes so that listeners of changed() find the new flags. The same 401 has
    // already been recorded as an answer, so this call is what announces the refusal itself.
    ConnectionState::instance().recordSessionRefused();
    if (useAutoFeedback)
        feedback::showAutoError(kExpiredSessionNotice);
    else
        feedback::showError(kExpiredSessionNotice);
}

QString ApiWrapper::errorText(const std::string& body)
{
    const Json decoded = parseJsonLenient(body);
    // Unreadable text and JSON of another kind, such as [], both stop here, while
    // {"message":"Stock vide"} gives "Stock vide".
    if (!decoded.is_object())
        return kGenericErrorText;
    const auto message = optionalText(decoded, {"message"});
    return message ? toQt(*message) : kGenericErrorText;
}
