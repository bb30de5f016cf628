#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// What follows the welcome screen's resume once the dashboard is shown: the
// sync status says a synchronisation runs, the caches warm, the stock is
// rebuilt when needed and, online with a session token, the server session is
// checked before one sync run and a pull-only run named after the reason.
class WorkspaceResume {
public:
    static const QString kSyncingMessage;
    static const QString kExpiredMessage;
    static constexpr const char* kStockReason = "welcome_warm_stock";

    WorkspaceResume() = delete;

    // Offline or without a token nothing follows the stock rebuild and the
    // status stays "syncBackground"; a server that cannot be asked changes
    // nothing either. Never throws: every step's failure is logged and ends
    // or skips that step.
    static QCoro::Task<> runBackground(QString reason, bool online);

private:
    static void markSessionExpired(const QString& reason);
};
