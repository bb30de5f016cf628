#pragma once

#include <QString>

// The outcome of one recovery of real data, with the French text the screen shows.
struct RealFlowRecoveryResult {
    bool ok = false;
    QString message;
};
