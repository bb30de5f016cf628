#pragma once

#include <QCoro/QCoroTask>

// What the back office says of the stored session token. `unknown` covers no
// answer, a time-out, an open circuit, a server error and any other status:
// an outage must never make a valid session look expired.
enum class RemoteSessionVerdict { accepted, refused, unknown };

// The session check of the workspace resume. AuthService::validateSession
// stays a yes/no answer for the start-up; this one tells a refusal apart from
// silence.
class RemoteSessionCheck {
public:
    RemoteSessionCheck() = delete;

    // Asks "/auth/me", then "/me" unless the first answered 200. Accepted when
    // one answered 200; refused when "/auth/me" answered 401, 403 or 419, or
    // answered 404 and "/me" answered 401, 403 or 419. Never throws.
    static QCoro::Task<RemoteSessionVerdict> check();
};
