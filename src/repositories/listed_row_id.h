#pragma once

#include "core/utils/json.h"

// The id a list shows for a stored row whose payload has none: its server id
// (an integer, or a text that reads as one), else the stable negative id of the
// server id's text, else of the row id.
Json listedRowId(const Json& row);
