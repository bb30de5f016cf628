#pragma once

#include "core/db/local_store.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>

// The whole open file as one JSON document, and back.
class LocalBackupDocument final : public LocalStore {
public:
    using LocalStore::LocalStore;

    // The restore's message for a document without a list of records.
    static constexpr const char* kInvalidBackupMessage = "Sauvegarde TiraVend invalide.";

    // Every record and queue row of the open file, oldest first, under the
    // header `app`, `format`, `version`, `generated_at`. Stored payloads come back
    // decoded (text that does not decode gives an empty map). Two plain reads,
    // no transaction; a database error reaches the caller.
    QCoro::Task<Json> exportLocalBackup();
    // Replaces every record and queue row of the open file with those of the
    // document, in one transaction (missing values take the defaults of a
    // restored row and the writer's tenant and device). Fails with
    // kInvalidBackupMessage, before touching the file, when `local_entities` is
    // not a list; any database error rolls both tables back and reaches the caller.
    QCoro::Task<> restoreLocalBackup(Json backup);
};
