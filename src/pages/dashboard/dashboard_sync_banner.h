#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QWidget>

class QHBoxLayout;
class SyncStatusHolder;

// What the synchronisation is doing, as the sync status holder says: hidden
// while "idle", otherwise a tinted box with an icon or a spinner and the
// message. Only "syncBackground" offers "OK", which publishes
// {"status": "idle"} for every listener.
class DashboardSyncBanner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardSyncBanner)

public:
    enum class Look { hidden, failure, finished, inProgress };

    explicit DashboardSyncBanner(SyncStatusHolder& holder, QWidget* parent = nullptr);

    static Look lookFor(const QString& word);
    static QString defaultMessage(const QString& word);

    Look look() const { return m_look; }

private:
    void rebuild();

    SyncStatusHolder& m_holder;
    Look m_look = Look::hidden;
    QWidget* m_box = nullptr;
};
