#pragma once

#include "core/db/local_backup_document.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <optional>

// Backup files: the local backup document (LocalBackupDocument::exportLocalBackup) as
// a JSON file the user saves where they choose, and such a file read back to
// replace the open account's records and queue. Failures carry the message the
// backup screen shows. No state of its own.
class LocalBackupService final {
    Q_DISABLE_COPY_MOVE(LocalBackupService)

public:
    static constexpr const char* kSaveDialogTitle = "Enregistrer la sauvegarde TiraVend";
    static constexpr const char* kNoFileChosenMessage = "Aucun fichier selectionne.";
    static constexpr const char* kNotABackupMessage = "Le fichier selectionne nest pas une sauvegarde TiraVend valide.";
    // A chosen file above this size is refused unread.
    static constexpr qint64 kMaxBackupFileBytes = 200LL * 1024 * 1024;

    LocalBackupService() = default;
    static LocalBackupService& instance();

    // Writes the backup where the user chooses, readable by the owner only, and
    // returns the path written; none, with nothing written, when the user
    // cancels. When the dialog fails or that write fails, the backup goes to
    // the default file name inside the documents folder instead, numbered when
    // that name is taken. A failure to build the document or to write that
    // file reaches the caller.
    QCoro::Task<std::optional<QString>> exportToJsonFile();
    // Replaces the open account's records and queue with those of the file the
    // user chooses. Fails with kNoFileChosenMessage when none is chosen, with the
    // parser's error when the file is not UTF-8 JSON, with kNotABackupMessage
    // when it is not a JSON object (or too large or too deeply nested), and as
    // LocalBackupDocument::restoreLocalBackup does; the data is unchanged on every failure.
    // After a restore the pull cursors are gone (the next pull is a full one)
    // and the in-memory lists are read again.
    QCoro::Task<LocalBackupDocument::RestoreOutcome> restoreFromJsonFile();

    // Local date and time for the default file name: "YYYYMMDD_HHMM".
    static QString _timestamp();
    // "tiravend_sauvegarde_<timestamp>.json".
    static QString defaultFileName();
};
