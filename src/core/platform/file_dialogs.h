#pragma once

#include "core/platform/installed_implementation.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The platform's dialogs to choose a file to save or to open, as the user
// interface provides them (the core library has no widgets). The user
// interface installs them once at start-up; tests install scripted ones.
class FileDialogs : public InstalledImplementation<FileDialogs> {
public:
    // What installed() throws while none is installed.
    static constexpr const char* kUnavailable = "FILE_DIALOGS_UNAVAILABLE";

    virtual ~FileDialogs() = default;

    // Asks where to save a file: the dialog's title, the proposed file name and
    // the one extension offered (without the dot). The chosen path, or none when
    // the user cancelled. Throws when the dialog cannot be shown.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, QString extension) = 0;
    // Asks for one existing file with that extension (without the dot): its
    // path, or none when the user cancelled. Throws when the dialog cannot be shown.
    virtual QCoro::Task<std::optional<QString>> openFile(QString extension) = 0;
};
