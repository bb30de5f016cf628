#pragma once

#include "core/network/api_response.h"
#include "core/utils/json.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

struct ApiPostOptions {
    // The blocking loader, shown for the request's duration.
    bool displayLoader = false;
    // A 401 marks the remote session expired; callers that check the session pass false.
    bool redirectOn401 = true;
    // False where the caller answers a failure itself (a creation that falls
    // back to the device): the failure is logged instead of shown.
    bool reportErrors = true;
};

// The one path for credentialed requests. It asks the circuit breaker before
// sending, counts answers and network failures, turns a 401 into the expired
// state of the remote session and hands the text of error answers to the
// error toast (requests that ask so log it instead: their callers keep local
// data or fall back). Network failures and every other exception answer none instead
// of throwing: callers test for none, then read status and body. It never
// retries and does not test connectivity itself.
class ApiWrapper {
public:
    static const QString kGenericErrorText;
    static const QString kExpiredSessionMessage;
    static const QString kExpiredSessionNotice;

    ApiWrapper() = delete;

    static QCoro::Task<std::optional<ApiResponse>> post(QString path, Json body, ApiPostOptions options = {});
    // `reportErrors` false: a background read whose caller keeps its data; its
    // failure is logged, not shown.
    static QCoro::Task<std::optional<ApiResponse>> get(QString path, bool redirectOn401 = true, bool reportErrors = true);
    // A 401 always marks the remote session expired.
    static QCoro::Task<std::optional<ApiResponse>> put(QString path, Json body);
    // Its error toasts go through feedback::showError.
    static QCoro::Task<std::optional<ApiResponse>> del(QString path, bool redirectOn401 = true);

    // Keeps the session and its data: the program goes on offline, sync waits
    // for a new sign-in. Writes the remote-session flags, then tells the user.
    static void _markRemoteSessionExpired(bool useAutoFeedback = true);

    // The body's `message` as text when the body is a JSON object holding a
    // non-null one; kGenericErrorText otherwise.
    static QString errorText(const std::string& body);
};
