#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QObject>

// The counts of the outgoing queue by status, as one map from count name to
// number, for the top bar and the sync screens. Starts as
// {"pending": 0, "failed": 0, "synced": 0}; a refresh replaces the whole map
// with the queue's counts.
class SyncCountsNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncCountsNotifier)

public:
    SyncCountsNotifier();
    static SyncCountsNotifier& instance();

    const Json& value() const { return m_value; }
    void setValue(Json counts);
    // The count under `key`; 0 when it is missing, null or not a number.
    qint64 count(const char* key) const;

    // Reloads the counts from the local database. Never fails: on any error
    // the previous counts stay.
    QCoro::Task<> refresh();

signals:
    void changed();

private:
    Json m_value;
};
