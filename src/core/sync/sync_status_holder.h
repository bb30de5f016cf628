#pragma once

#include "core/utils/json.h"

#include <QObject>

// The sync state shown to the user, as one whole map: every writer replaces
// the map (nothing is merged) and listeners are told on each write. Starts as
// {"status": "idle"}.
class SyncStatusHolder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncStatusHolder)

public:
    SyncStatusHolder();
    static SyncStatusHolder& instance();

    const Json& value() const { return m_value; }
    void setValue(Json status);

signals:
    void changed();

private:
    Json m_value;
};
