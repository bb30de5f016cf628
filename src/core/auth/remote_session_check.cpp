/*
 * Puts up to two requests to the server in turn and folds their status codes into one verdict; a
 * missing answer, and an exception once logged, both end as unknown.
 */
#include "core/auth/remote_session_check.h"

#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"

#include <optional>

namespace {

bool isRefusal(const std::optional<int>& status)
{
    return status == 401 || status == 403 || status == 419;
}

// None when the request got no answer.
QCoro::Task<std::optional<int>> statusOf(QString path)
{
    // A refusal must not go through the wrapper's own expiry handling: the caller decides.
    const auto response = co_await ApiWrapper::get(std::move(path), false);
    co_return response ? std::optional<int>(response->statusCode) : std::nullopt;
}

} // namespace

QCoro::Task<RemoteSessionVerdict> RemoteSessionCheck::check()
{
    try {
        const std::optional<int> first = co_await statusOf(QStringLiteral("/auth/me"));
        if (first == 200)
            co_return RemoteSessionVerdict::accepted;
        // Asked even after a refusal, so 401 followed by 200 is still accepted.
        const std::optional<int> second = co_await statusOf(QStringLiteral("/me"));
        if (second == 200)
            co_return RemoteSessionVerdict::accepted;
        // Only a 404 hands the decision to the second path: 404 then 401 is refused, 500 then 401
        // stays unknown.
        if (isRefusal(first) || (first == 404 && isRefusal(second)))
            co_return RemoteSessionVerdict::refused;
    } catch (const std::exception& error) {
        logSwallowedFailure("REMOTE_SESSION_CHECK_FAILED", error.what());
    }
    co_return RemoteSessionVerdict::unknown;
}
