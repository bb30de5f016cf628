#pragma once

#include "core/utils/json.h"

#include <string>
#include <vector>

namespace testsupport {

// The records written to today's diagnostic log so far, oldest first; none without a file.
std::vector<Json> loggedEvents();
// Those whose `event` is `code`, oldest first.
std::vector<Json> loggedEventsNamed(const std::string& code);
// Their `event` codes only.
std::vector<std::string> loggedEventCodes();

// The keys of a map in their stored order.
std::vector<std::string> keysOf(const Json& map);

} // namespace testsupport
