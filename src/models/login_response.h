#pragma once

#include "core/utils/json.h"
#include "models/user.h"

#include <cstdint>
#include <optional>
#include <string>

// The server's answer to a sign-in: token, user, tenant and device identity.
struct LoginResponse {
    // Bearer token; empty when the answer has none (the caller refuses it then).
    std::string token;
    User user;
    // Id of the user's first tenant.
    std::optional<std::int64_t> tenantId;
    // UUID under which the server registered this device.
    std::optional<std::string> deviceUuid;

    // Throws RecordError only when `tenants` is present but not a list.
    static LoginResponse fromJson(const Json& answer);
};
