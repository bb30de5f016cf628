#pragma once

#include "core/utils/json.h"

// The demo marks that the sale, stock movement and cash movement repositories
// put on what the user creates while a demo workspace is shown: such rows stay
// on the device ("sandbox_only") and never reach the server.
class DemoPayloadMarks {
public:
    DemoPayloadMarks() = delete;

    // The boolean preference "tiravend_sandbox_active"; false when missing or unreadable.
    static bool isSandboxActive();
    // Adds the marks when the demo mode is on or the payload says it is demo data.
    static void markIfNeeded(Json& payload);
    // After marking: `is_demo` or `is_sandbox` true, or `sync_status` "sandbox_only".
    static bool isDemo(const Json& payload);
};
