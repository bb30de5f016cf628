#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The one full reset: stops background work, empties runtime caches, closes
// the database and wipes the preferences, keeping the device identity and,
// on request, the local accounts, profile and assistant conversations.
class SessionSourceOfTruth {
public:
    // Never throws.
    static QCoro::Task<> clearAll(QString reason, bool preserveLocalAccounts = true);
};
