#pragma once

#include "core/utils/json.h"

// The copy of a request that may go to the diagnostic log: values under keys
// naming credentials, tenants, SQL, stacks or addresses, and under keys with an
// "admin" or "pin" part (an administrator code, a PIN), become "<<REDACTED>>",
// texts over 400 characters are cut. The argument is never changed.
class LogSanitizer {
public:
    static Json sanitizeForLog(const Json& value);
};
