#pragma once

#include "core/utils/clock_timer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The debounced broadcast that local data changed. Bursts of writes collapse
// into one `dataChanged` per quiet period; nothing is sent while the user is
// changing pages, events stay `kMinSpacing` apart, and an event is dropped when
// the global fingerprint of the local tables shows that nothing changed.
class DataChangedBroadcast final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataChangedBroadcast)

public:
    static constexpr std::chrono::milliseconds kDefaultDelay{650};
    static constexpr std::chrono::milliseconds kNavigationDelay{1100};
    static constexpr std::chrono::milliseconds kNavigationRetryDelay{900};
    static constexpr std::chrono::milliseconds kMinSpacing{500};
    static constexpr std::chrono::milliseconds kSpacingRetryDelay{600};

    // Answers the fingerprint of the local tables; may throw.
    using FingerprintSource = std::function<QCoro::Task<QString>()>;

    DataChangedBroadcast();
    static DataChangedBroadcast& instance();

    // Local data changed (label "legacy_add", default delay).
    void add();
    // The same with a label (for diagnosis only) and a delay of the caller's choice.
    void emitWithReason(const QString& reason, std::chrono::milliseconds delay = kDefaultDelay);

    // Until a source is set the fingerprint is unknown, so every flush that
    // passes the navigation and spacing rules sends an event.
    void setFingerprintSource(FingerprintSource source);

signals:
    // Delivered after the flushing step, never inside it.
    void dataChanged();

private:
    QCoro::Task<> flush(QString reason);
    QCoro::Task<QString> fingerprint();

    ClockTimer m_timer;
    QString m_pendingReason;
    FingerprintSource m_fingerprintSource;
    bool m_isFlushing = false;
    std::optional<QString> m_lastFingerprint;
    std::optional<qint64> m_lastEmitMs;
};
