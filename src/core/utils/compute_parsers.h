#pragma once

#include "core/utils/json.h"

#include <string>

// Decodes a response body into a JSON object. Anything else (a list, a number,
// a text, null, empty or invalid text) gives a new empty object. Pure and
// stateless, so list fetches can run it in a background worker.
Json parseResponseAsMap(const std::string& text);
