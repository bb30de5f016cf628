#pragma once

#include "core/platform/share_service.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

// The desktop's share action: the document is written under its file name
// into a private temporary folder, kept until the program ends, and opened
// with the desktop's default viewer, from which the user sends or saves it.
class DesktopShareService final : public ShareService {
public:
    using OpenFile = std::function<bool(const QString& path)>;

    // `open` hands a written file to the desktop (the default viewer unless given).
    explicit DesktopShareService(OpenFile open = {});

    // Throws "SHARE_FOLDER_UNAVAILABLE", "SHARE_WRITE_FAILED" or "SHARE_OPEN_FAILED".
    QCoro::Task<> share(QByteArray bytes, QString fileName) override;

    // The name as written: every run of characters other than letters A to Z,
    // digits, "_", "-" and "." becomes one "_", no leading dot, so nothing of
    // the name can leave the folder or hide the file.
    static QString safeFileName(const QString& fileName);

private:
    OpenFile m_open;
    std::unique_ptr<QTemporaryDir> m_folder;
};
