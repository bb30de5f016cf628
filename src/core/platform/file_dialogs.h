#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// The platform's dialogs to choose a file to save or to open, as the user
// interface provides them (the core library has no widgets). The user
// interface installs them once at start-up; tests install scripted ones.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Asks where to save a file: the dialog's title, the proposed file name and
    // the one extension offered (without the dot). The chosen path, or none when
    // the user cancelled. Throws when the dialog cannot be shown.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, QString extension) = 0;
    // Asks for one existing file with that extension (without the dot): its
    // path, or none when the user cancelled. Throws when the dialog cannot be shown.
    virtual QCoro::Task<std::optional<QString>> openFile(QString extension) = 0;

    // The installed dialogs; throws "FILE_DIALOGS_UNAVAILABLE" when none is installed.
    static FileDialogs& installed();
    // Replaces the installed dialogs (owned from then on).
    static void install(std::unique_ptr<FileDialogs> dialogs);
};
