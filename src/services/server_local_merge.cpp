/*
 * Gives merge() its two decisions: the text under which a server record and a device record count
 * as one, and whether a copy is synced.
 */
#include "services/server_local_merge.h"

#include <QString>

std::string ServerLocalMerge::key(const std::string& uuid, const std::string& reference, std::int64_t id)
{
    if (const QString text = toQt(uuid).trimmed().toLower(); !text.isEmpty())
        return "uuid:" + toStd(text);
    if (const QString text = toQt(reference).trimmed().toLower(); !text.isEmpty())
        return "ref:" + toStd(text);
    return "id:" + std::to_string(id);
}

bool ServerLocalMerge::isSynced(const SyncBookkeeping& record)
{
    // A missing status counts as unsynced.
    return record.syncStatus.value_or("") == "synced";
}
