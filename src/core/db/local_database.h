#pragma once

#include "core/utils/json.h"

class LocalDatabase {
public:
    // A copy of a payload without the keys that name other records by local or
    // server integer id; such ids mean nothing on another device. Recursive into
    // maps and lists; the input is never changed.
    static Json _stripLocalIds(const Json& map);
};
