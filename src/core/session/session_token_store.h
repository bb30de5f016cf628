#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The bearer token of the current session lives in the system credential
// store. When no credential store answers, it stays in the (owner-only)
// preferences as before, and "SECRET_STORE_FALLBACK" is logged once.
class SessionTokenStore {
public:
    // True when the credential store now holds the token, so the preferences must not.
    static QCoro::Task<bool> save(QString token);
    // The stored token of the current session: the credential store first, then
    // the token inside "current_session", then the older single key "token".
    static QCoro::Task<QString> storedToken();
    // Never throws: a failure is logged as "SECRET_STORE_ERASE_FAILED".
    static QCoro::Task<> erase();
};
