#pragma once

#include "core/platform/share_service.h"

#include <QList>

// Stands in for the system's share action: records each shared document.
class RecordingShareService final : public ShareService {
public:
    struct Share {
        QByteArray bytes;
        QString fileName;
    };

    // Installs a new service and returns it (owned by the installed slot).
    static RecordingShareService& install();

    QCoro::Task<> share(QByteArray bytes, QString fileName) override;

    // Set to make the share action fail with this code.
    QString failure;
    QList<Share> shares;
};
