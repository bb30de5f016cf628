/*
 * Recognises constraint failures by primary code, whichever extended SQLite code they carry.
 */
#include "core/db/database_error.h"

#include <sqlite3.h>

bool DatabaseError::isConstraintViolation() const
{
    return primaryCode() == SQLITE_CONSTRAINT;
}
