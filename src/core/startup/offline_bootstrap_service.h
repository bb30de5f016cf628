#pragma once

#include <QCoro/QCoroTask>

#include <functional>

// Brings back, at the very start, what the program needs to work offline:
// the session, a check of a stored server token, the database without a user,
// the memory caches, a stock rebuild request and connectivity monitoring.
class OfflineBootstrapService final {
public:
    using SessionCheck = std::function<QCoro::Task<bool>()>;

    OfflineBootstrapService();
    static OfflineBootstrapService& instance();

    // Each step catches its own failure and the next one runs; never throws.
    // With a stored server token and a server that does not answer, it waits
    // for the session check's requests to time out.
    QCoro::Task<> init();

    // Replaces the stored token's check (by default AuthService::validateSession).
    void setSessionCheckForTesting(SessionCheck check);

private:
    QCoro::Task<> checkStoredToken();

    SessionCheck m_sessionCheck;
};
