#pragma once

#include "core/platform/installed_implementation.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// Hands a document to the system's share action, as the user interface
// provides it (the core library has no widgets). The user interface installs
// it once at start-up; tests install one that records.
class ShareService : public InstalledImplementation<ShareService> {
public:
    // What installed() throws while none is installed.
    static constexpr const char* kUnavailable = "SHARE_SERVICE_UNAVAILABLE";

    virtual ~ShareService() = default;

    // Completes when the share action has taken the document; throws when it fails.
    virtual QCoro::Task<> share(QByteArray bytes, QString fileName) = 0;
};
