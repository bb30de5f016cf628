/*
 * Runs the browser step of a Google sign-in: it opens the sign-in page and waits for the browser
 * to come back to a listener on the loopback address with a ticket. A random state ties the return
 * to the attempt. The return, the timeout and a failed browser launch all end in finish, which
 * keeps the first result and wakes the waiting coroutine. Listener threads pass their result to
 * the UI thread through the event loop, so the result fields need no lock. The listener is closed
 * before the outcome is given to the caller.
 */
#include "core/auth/google_windows_auth_service.h"

#include "core/auth/google_windows_auth_exception.h"
#include "core/auth/loopback_listener.h"
#include "core/logging/best_effort.h"
#include "core/network/server_address.h"
#include "core/platform/platform_failure.h"
#include "core/platform/url_opener.h"
#include "core/utils/clock_timer.h"
#include "core/utils/singleton_registry.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace {

// One attempt, shared by the listener's threads and the UI thread.
struct Attempt {
    QByteArray state; // set before the listener starts, then only read

    std::mutex mutex;
    // Read and written under the mutex, since two requests may arrive together. It is separate
    // from done, which belongs to the UI thread and is set later, when the queued result gets
    // there.
    bool returned = false; // listener side: the return with the right state has been taken

    // UI thread only.
    std::optional<GoogleWindowsCredential> credential;
    std::exception_ptr failure;
    bool done = false;
    std::coroutine_handle<> waiter;
};

// The first result completes the attempt. The waiting coroutine resumes in a
// later event-loop turn, never inside the caller (a timer's signal, for one).
void finish(const std::shared_ptr<Attempt>& attempt, std::optional<GoogleWindowsCredential> credential,
    std::exception_ptr failure)
{
    // A return queued just after the timeout ends here, so it cannot replace the failure already
    // stored.
    if (attempt->done)
        return;
    attempt->done = true;
    attempt->credential = std::move(credential);
    attempt->failure = std::move(failure);
    // The lambda's copy of the pointer keeps the attempt alive until this turn, even if the
    // coroutine is gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [attempt] {
            // Cleared before resuming, so the same handle cannot be resumed twice. It is empty
            // when the coroutine did not suspend or was dropped, and then nothing happens.
            if (const auto waiter = std::exchange(attempt->waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

struct AttemptAwaiter {
    std::shared_ptr<Attempt> attempt;
    // True when the browser could not be opened: finish has already run, and the coroutine goes on
    // without suspending.
    bool await_ready() const noexcept { return attempt->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { attempt->waiter = waiter; }
    void await_resume() const noexcept {}
};

// A coroutine dropped while it waits must not be resumed afterwards.
struct WaiterReset {
    std::shared_ptr<Attempt> attempt;
    ~WaiterReset() { attempt->waiter = {}; }
};

// Compares the whole length whatever the contents, so the answer time tells nothing of the state.
bool sameSecret(const std::string& given, const QByteArray& expected)
{
    // Starts from the lengths, so texts of different length can never compare equal: 42 and 43
    // give 1, and later steps only add bits. This also covers a text padded with zero bytes, which
    // the loop alone would take as equal.
    std::size_t difference = given.size() ^ static_cast<std::size_t>(expected.size());
    const std::size_t length = std::max(given.size(), static_cast<std::size_t>(expected.size()));
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < static_cast<std::size_t>(expected.size()) ? static_cast<unsigned char>(expected[int(i)]) : 0;
        difference |= static_cast<std::size_t>(a ^ b);
    }
    return difference == 0;
}

// A return whose state is not this attempt's is not ours: it is refused and
// the attempt keeps waiting. The first return with the right state ends it.
LoopbackListener::Answer handleReturn(const std::shared_ptr<Attempt>& attempt, const LoopbackListener::Request& request)
{
    LoopbackListener::Answer answer;
    // Tested before anything else, so a browser's extra request, for an icon for example, gets 404
    // and does not use up the attempt.
    if (request.path != GoogleWindowsAuthService::kReturnPath) {
        answer.status = 404;
        return answer;
    }
    // Form encoding: a plus is a space.
    QString encoded = QString::fromLatin1(request.query);
    // Done before decoding, so that a real plus, sent as %2B, survives: "a+b%2Bc" becomes
    // "a%20b%2Bc" and is read as "a b+c".
    encoded.replace(QLatin1Char('+'), QLatin1String("%20"));
    const QUrlQuery query(encoded);
    const auto param = [&query](const char* name) {
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    const bool stateMatches = sameSecret(param("state").toStdString(), attempt->state);
    // Presence is what counts: an "error" parameter with no value still makes the return a
    // failure, even beside a ticket.
    const bool hasError = query.hasQueryItem(QStringLiteral("error"));
    const QString error = param("error");
    const QString message = param("message");
    const QString ticket = param("ticket");
    {
        // Check and mark happen under one lock, so of two simultaneous returns with the right
        // state only one is taken and the other gets 410. A wrong state leaves the mark unset.
        std::lock_guard lock(attempt->mutex);
        if (attempt->returned) {
            answer.status = 410;
            return answer;
        }
        if (stateMatches)
            attempt->returned = true;
    }

    const bool success = !hasError && stateMatches && !ticket.isEmpty();
    answer.status = stateMatches ? 200 : 400;
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.contentType = "text/html; charset=utf-8";
    // With a wrong state the page shows a fixed sentence, never the message carried by that
    // request.
    const QString shown = stateMatches
        ? message
        : GoogleWindowsAuthException::of(GoogleWindowsAuthException::kStateMismatch).message();
    answer.body = GoogleWindowsAuthService::_browserResultHtml(success, shown).toStdString();
    if (!stateMatches)
        return answer;

    std::optional<GoogleWindowsCredential> credential;
    std::exception_ptr failure;
    if (hasError)
        failure = std::make_exception_ptr(GoogleWindowsAuthException::fromReturn(error, message));
    else if (ticket.isEmpty())
        failure = std::make_exception_ptr(GoogleWindowsAuthException::of(GoogleWindowsAuthException::kTicketMissing));
    else
        credential = GoogleWindowsCredential{ticket, QString::fromLatin1(attempt->state)};
    // finish touches fields reserved for the UI thread, so the result is queued to it. The
    // browser's answer does not wait for that turn.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [attempt, credential, failure] { finish(attempt, credential, failure); },
        Qt::QueuedConnection);
    return answer;
}

// The loopback listener of one attempt; it refuses to start as a PlatformFailure.
std::unique_ptr<LoopbackListener> startListener(const std::shared_ptr<Attempt>& attempt)
{
    try {
        // The handler holds its own share of the attempt, so a request still being served can use
        // it after authorize has ended.
        return std::make_unique<LoopbackListener>(
            [attempt](const LoopbackListener::Request& request) { return handleReturn(attempt, request); });
    } catch (const std::system_error& error) {
        // The system's detail goes to the log only; the caller receives a fixed code and sentence.
        logSwallowedFailure("GOOGLE_LISTENER_START_FAILED", error.what());
        throw PlatformFailure(QStringLiteral("loopback_listener_failed"),
            QStringLiteral("Impossible decouter le retour de connexion Google."));
    }
}

// Off the UI thread: the close waits for the listener's thread, within its deadline.
QCoro::Task<> closeOffThread(LoopbackListener& listener)
{
    // The listener is captured by reference and must outlive this task; authorize owns it and
    // awaits the close.
    auto closing = QtConcurrent::run([&listener] { return listener.close(); });
    const bool inTime = co_await closing;
    // A late close is only logged: the outcome of the sign-in is already decided and does not
    // change.
    if (!inTime)
        logSwallowedFailure("GOOGLE_LISTENER_CLOSE_LATE", "listener thread left to end alone");
}

bool openBrowser(const QUrl& address)
{
    // A refusal and an exception both give false, so authorize has a single case to handle.
    try {
        return UrlOpener::installed().openUrl(address);
    } catch (const std::exception& error) {
        logSwallowedFailure("GOOGLE_BROWSER_OPEN_FAILED", error.what());
        return false;
    }
}

} // namespace

GoogleWindowsAuthService& GoogleWindowsAuthService::instance()
{
    return processInstance<GoogleWindowsAuthService>();
}

QCoro::Task<GoogleWindowsCredential> GoogleWindowsAuthService::authorize()
{
    auto attempt = std::make_shared<Attempt>();
    // Must be set before the listener starts, because its threads read the state without a lock.
    attempt->state = _randomToken().toLatin1();
    const std::unique_ptr<LoopbackListener> listener = startListener(attempt);
    // Declared after the listener, so it is destroyed first: the waiter is cleared before the
    // listener goes away.
    const WaiterReset reset{attempt};

    // Needs the running listener, since the port is known only from it.
    const QString returnUrl = QStringLiteral("http://127.0.0.1:%1%2").arg(listener->port()).arg(QLatin1String(kReturnPath));
    // The values are encoded here because the return address holds characters that have a meaning
    // in a query. fromEncoded then takes the text as already encoded and does not encode the
    // percent signs again.
    const QByteArray query = "desktop=1&return_url=" + QUrl::toPercentEncoding(returnUrl)
        + "&app_state=" + QUrl::toPercentEncoding(QString::fromLatin1(attempt->state));
    const QUrl browserAddress = QUrl::fromEncoded(webOrigin().toUtf8() + "/auth/google?" + query);

    ClockTimer timer;
    QObject::connect(&timer, &ClockTimer::timeout, &timer, [attempt] {
        finish(attempt, std::nullopt,
            std::make_exception_ptr(GoogleWindowsAuthException::of(GoogleWindowsAuthException::kTimeout)));
    });
    timer.start(kReturnTimeout);
    // Recorded through finish rather than thrown, so this path also stops the timer and closes the
    // listener below.
    if (!openBrowser(browserAddress))
        finish(attempt, std::nullopt,
            std::make_exception_ptr(GoogleWindowsAuthException::of(GoogleWindowsAuthException::kBrowserOpenFailed)));

    // A named awaiter: g++ 12 destroys a braced temporary of an await expression twice.
    AttemptAwaiter returned{attempt};
    co_await returned;
    timer.stop();
    // Closed on success and on failure alike, before the result is looked at.
    co_await closeOffThread(*listener);
    if (attempt->failure)
        std::rethrow_exception(attempt->failure);
    // Each call to finish passes either a failure or a credential, so with no failure the
    // credential is present.
    co_return GoogleWindowsCredential(*attempt->credential);
}

QString GoogleWindowsAuthService::_randomToken()
{
    // Left uninitialised because the loop fills each byte with a value from 0 to 255. The URL
    // alphabet without padding gives only letters, digits, "-" and "_"; 32 bytes, for example,
    // would give 43 characters.
    QByteArray bytes(kStateBytes, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString GoogleWindowsAuthService::_escapeHtml(const QString& text)
{
    QString out = text;
    // The ampersand goes first: replaced later, it would also change the ampersands brought in by
    // the other replacements.
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return out;
}

QString GoogleWindowsAuthService::_browserResultHtml(bool success, const QString& message)
{
    const QString heading = success ? QStringLiteral("Connexion reussie") : QStringLiteral("Connexion impossible");
    QString paragraph;
    if (success) {
        paragraph = QStringLiteral("Connexion validee. Vous pouvez fermer cette fenetre et revenir dans Tiravend.");
    } else {
        const QString trimmed = message.trimmed();
        // The text may come from the request's query, so it is escaped before it enters the page.
        // On success the message is not used at all.
        paragraph = _escapeHtml(trimmed.isEmpty() ? QStringLiteral("La connexion Google na pas pu etre terminee.") : trimmed);
    }
    // The heading fills both the title and the h1. Both arguments go in during one pass, so a "%1"
    // inside the message stays as text. In the template itself, a percent sign followed by a digit
    // would be taken as a place to fill.
    return QStringLiteral(
               "<!DOCTYPE html>\n"
               "<html lang=\"fr\">\n"
               "<head>\n"
               "<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<title>%1 - Tiravend</title>\n"
               "<style>\n"
               "body{margin:0;font-family:\"Segoe UI\",Arial,sans-serif;background:#f5f7fb;color:#162033;"
               "min-height:100vh;display:flex;align-items:center;justify-content:center;}\n"
               ".card{max-width:560px;background:#ffffff;padding:32px;border-radius:18px;"
               "box-shadow:0 12px 32px rgba(22,32,51,0.12);text-align:center;}\n"
               "h1{margin-top:0;}\n"
               "p{line-height:1.6;}\n"
               ".brand{font-weight:800;color:#1e88e5;}\n"
               "</style>\n"
               "</head>\n"
               "<body>\n"
               "<div class=\"card\">\n"
               "<div class=\"brand\">TIRAVEND</div>\n"
               "<h1>%1</h1>\n"
               "<p>%2</p>\n"
               "</div>\n"
               "</body>\n"
               "</html>\n")
        .arg(heading, paragraph);
}

QString GoogleWindowsAuthService::webOrigin()
{
    return ServerAddress::origin();
}
