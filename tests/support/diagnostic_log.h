#pragma once

#include "core/utils/json.h"

#include <vector>

namespace testsupport {

// The records of today's diagnostic log file, oldest first; none when there is no file.
std::vector<Json> diagnosticLogLines();

} // namespace testsupport
