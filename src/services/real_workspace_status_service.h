#pragma once

#include "services/real_workspace_status.h"

#include <QCoro/QCoroTask>

// Counts the real records of the open database straight in SQL, whatever the
// demo mode: a row counts unless its status is "sandbox_only" or its document
// carries the compact demo marks `"is_sandbox":true` or `"data_mode":"demonstration"`.
class RealWorkspaceStatusService final {
    Q_DISABLE_COPY_MOVE(RealWorkspaceStatusService)

public:
    RealWorkspaceStatusService() = default;
    static RealWorkspaceStatusService& instance();

    // Never fails: any failure gives all counts 0.
    QCoro::Task<RealWorkspaceStatus> load();
};
