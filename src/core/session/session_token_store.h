#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// The bearer token of a session lives in the system credential store, one
// entry per user, so that a token left behind by a failed erase never serves
// another account. When no credential store answers, it stays in the
// (owner-only) preferences with the session, and "SECRET_STORE_FALLBACK" is
// logged once.
class SessionTokenStore {
public:
    // True when the credential store now holds `userId`'s token, so the preferences must not.
    static QCoro::Task<bool> save(QString userId, QString token);
    // The token of the loaded session of `userId`: the one kept with the
    // session (`sessionToken`) first, then the user's own credential entry,
    // then the older single key "token" that is written beside the session.
    static QCoro::Task<QString> storedToken(QString userId, QString sessionToken);
    // Never throws: a failure is logged as "SECRET_STORE_ERASE_FAILED". Also
    // removes the single entry older versions kept for every user.
    static QCoro::Task<> erase(QString userId);
    static QCoro::Task<> eraseAll(QStringList userIds);
};
