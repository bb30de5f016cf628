#pragma once

#include <QString>

// Lets a capture through unless it repeats the previous one within the
// interval, so that a code held before the camera is reported once per
// interval and not once per frame.
class BarcodeRepeatGate final {
public:
    static constexpr qint64 kIntervalMs = 250;

    // `key` identifies the capture; `nowMs` is a monotonic time.
    bool admit(const QString& key, qint64 nowMs);

private:
    QString m_lastKey;
    qint64 m_lastAt = 0;
    bool m_seen = false;
};
