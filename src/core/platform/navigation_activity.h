#pragma once

#include "core/utils/clock_timer.h"

#include <QObject>

#include <chrono>

// Whether the user is in the middle of changing pages: active from any mark
// until `kReleaseDelay` after the last one. The navigation guard marks it;
// core services (the data-changed broadcast) read it without the widgets.
class NavigationActivity final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NavigationActivity)

public:
    static constexpr std::chrono::milliseconds kReleaseDelay{900};

    NavigationActivity();
    static NavigationActivity& instance();

    bool isActive() const { return m_active; }
    // Sets the flag and restarts the release delay.
    void markNavigationIntent();
    // Restarts the release delay without touching the flag.
    void scheduleRelease();

signals:
    // Told only when the value changes.
    void activeChanged(bool active);

private:
    void setActive(bool active);

    ClockTimer m_releaseTimer;
    bool m_active = false;
};
