#pragma once

#include "core/network/api_response.h"

#include <optional>

// What became of one push request: `sent` false when no request left the
// device (no server session, circuit refusing), so the item spends no attempt;
// sent without a response when the request got no answer (time-out, dropped
// connection, network failure).
struct SyncSendResult {
    bool sent = false;
    std::optional<ApiResponse> response;
};
