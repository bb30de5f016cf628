#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

// Hands a document to the system's share action, as the user interface
// provides it (the core library has no widgets). The user interface installs
// it once at start-up; tests install one that records.
class ShareService {
public:
    virtual ~ShareService() = default;

    // Completes when the share action has taken the document; throws when it fails.
    virtual QCoro::Task<> share(QByteArray bytes, QString fileName) = 0;

    // The installed service; throws "SHARE_SERVICE_UNAVAILABLE" when none is installed.
    static ShareService& installed();
    // Replaces the installed service (owned from then on).
    static void install(std::unique_ptr<ShareService> service);
};
