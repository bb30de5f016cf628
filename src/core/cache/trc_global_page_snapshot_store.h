#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// A fingerprint of the whole local store (every resource of the entity table
// and the outgoing queue) and the global dashboard snapshot read under it.
// Creating the store makes its fingerprint the one the debounced data-changed
// broadcast compares, so a tick over unchanged tables is dropped.
class TrcGlobalPageSnapshotStore final {
public:
    static constexpr const char* kDashboardKey = "dashboard_global";

    TrcGlobalPageSnapshotStore();
    static TrcGlobalPageSnapshotStore& instance();

    // Limited to `resources` (trimmed, lower-cased) when the list is not
    // empty. Never fails: on an error it gives a clock text that changes every
    // five minutes.
    QCoro::Task<QString> computeGlobalFingerprint(QStringList resources = {});
    // The "dashboard_global" payload object when its fingerprint is the current
    // one. When the table cannot be read the two fallback preferences are used;
    // a fallback text that is not JSON throws.
    QCoro::Task<std::optional<Json>> readSnapshot(QStringList resources);

private:
    static QString clockFallback();
};
