#include "core/db/database_file_events.h"
