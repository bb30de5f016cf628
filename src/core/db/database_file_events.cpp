/*
 * Remembers the path of the last opened file and emits fileSwitched when a later open names a
 * different one; the first open emits nothing.
 */
#include "core/db/database_file_events.h"

#include "core/utils/singleton_registry.h"

#include <utility>

DatabaseFileEvents& DatabaseFileEvents::instance()
{
    return processInstance<DatabaseFileEvents>();
}

void DatabaseFileEvents::noteOpened(const QString& path)
{
    const QString previous = std::exchange(m_lastOpenedPath, path);
    if (!previous.isEmpty() && previous != path)
        emit fileSwitched(previous, path);
}
