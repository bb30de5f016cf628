#pragma once

#include "core/utils/clock_timer.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

// The dimmed full-window spinner shown around requests that block the user.
// It goes into the root navigation stack's overlay after the next event-loop
// turn, fades in and out over `kFadeDuration`, and hides itself after its
// time-out when nobody calls `hide`. A `hide` before the insertion cancels it
// (a request that ends at once never blocks the window), and a `show` during
// the fade-out brings the spinner back instead of removing it.
class LoaderService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoaderService)

public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
    static constexpr std::chrono::milliseconds kFadeDuration{260};
    static constexpr std::chrono::milliseconds kRemovalDelay{300};

    LoaderService();
    static LoaderService& instance();

    void show(std::optional<std::chrono::milliseconds> timeout = {});
    void hide();

    bool isPending() const { return m_pending; }
    // The spinner's overlay entry, while it is inserted.
    QWidget* entry() const { return m_entry; }

private:
    void insertPending();
    void restartAutoHide(std::optional<std::chrono::milliseconds> timeout);
    void fadeTo(qreal opacity);
    void removeEntry();

    QPointer<QWidget> m_entry;
    QPointer<QGraphicsOpacityEffect> m_opacity;
    QPointer<QPropertyAnimation> m_fade;
    ClockTimer m_autoHide;
    ClockTimer m_removal;
    std::optional<std::chrono::milliseconds> m_pendingTimeout;
    bool m_pending = false;
};
