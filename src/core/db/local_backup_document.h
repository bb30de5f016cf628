#pragma once

#include "core/db/local_store.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

// The whole open file as one JSON document, and back.
class LocalBackupDocument final : public LocalStore {
public:
    using LocalStore::LocalStore;

    // The restore's message for a document without a list of records.
    static constexpr const char* kInvalidBackupMessage = "Sauvegarde TiraVend invalide.";
    // The restore's message for a document of another format or version.
    static constexpr const char* kUnknownFormatMessage =
        "Format de sauvegarde non reconnu : ce fichier ne vient pas de cette version de TiraVend.";
    static constexpr const char* kFormat = "tiravend_local_backup";
    static constexpr int kVersion = 1;

    struct RestoreOutcome {
        qint64 records = 0;
        qint64 queueRows = 0;
        // Queue rows of the file written by another account or device: left out.
        qint64 queueRowsLeftOut = 0;
    };

    // Every record and queue row of the open file, oldest first, under the
    // header `app`, `format`, `version`, `generated_at`. Stored payloads come back
    // decoded (text that does not decode gives an empty map). Two plain reads,
    // no transaction; a database error reaches the caller.
    QCoro::Task<Json> exportLocalBackup();
    // Replaces every record and queue row of the open file with those of the
    // document, in one transaction (missing values take the defaults of a
    // restored row and the writer's tenant and device), and empties the
    // applied-movement and applied-operation ledgers so that the next pull
    // applies the server's changes again. A queue row is left out, and
    // counted, when it names another device or when a record of the file names
    // another tenant: it would be sent under this account. Fails, before
    // touching the file, with
    // kUnknownFormatMessage when `format` or `version` are not this program's
    // and with kInvalidBackupMessage when `local_entities` is not a list; any
    // database error rolls everything back and reaches the caller.
    QCoro::Task<RestoreOutcome> restoreLocalBackup(Json backup);
};
