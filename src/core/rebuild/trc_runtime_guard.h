#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// Remembers when and on which screen the user last navigated: heavy stock work
// counts as safe only once the interface has been idle for 30 seconds.
class TrcRuntimeGuard final {
public:
    static constexpr std::chrono::milliseconds kIdleDelay{30000};

    TrcRuntimeGuard();
    static TrcRuntimeGuard& instance();

    bool isSafeForHeavyWork() const;
    // Zero when idle, else what is left of the 30 seconds.
    std::chrono::milliseconds remainingIdleDelay() const;
    // A blank or absent route keeps the last one.
    void markUiActivity(const std::optional<QString>& route);
    // Writes "TRC_REBUILD_BLOCKED_UI_ACTIVE"; never fails.
    void logBlocked(const QString& reason) const;

    const QString& route() const { return m_route; }
    int busyCount() const { return m_busyCount; }

private:
    qint64 m_lastActivityMs;
    QDateTime m_lastActivityAt;
    QString m_route = QStringLiteral("boot");
    int m_busyCount = 0;
};
