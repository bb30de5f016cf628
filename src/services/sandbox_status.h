#pragma once

#include <QString>

#include <optional>

// Whether the demo workspace is on, and which template filled it.
struct SandboxStatus {
    bool active = false;
    std::optional<QString> activityCode;
    std::optional<QString> activityLabel;
};
