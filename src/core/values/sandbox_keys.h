#pragma once

// Preference keys of the demo workspace. The sale, cash-register and stock
// repositories read them too, to mark what the user creates during a demo.
struct SandboxKeys {
    static constexpr const char* active = "tiravend_sandbox_active";               // boolean, missing = false
    static constexpr const char* activityCode = "tiravend_sandbox_activity_code";   // text
    static constexpr const char* activityLabel = "tiravend_sandbox_activity_label"; // text
    static constexpr const char* loadedAt = "tiravend_sandbox_loaded_at";           // local ISO-8601 text
};
