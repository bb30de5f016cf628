#pragma once

#include "core/utils/json.h"

#include <vector>

// The objects of a list answer of the back office: `data`, or `data.data`,
// keeping only the elements that are maps. Anything else gives none.
std::vector<Json> listAnswerObjects(const Json& body);
