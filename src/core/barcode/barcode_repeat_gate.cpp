/*
 * Measures from the last admitted capture, so refused repeats do not prolong the wait.
 */
#include "core/barcode/barcode_repeat_gate.h"

bool BarcodeRepeatGate::admit(const QString& key, qint64 nowMs)
{
    if (m_seen && key == m_lastKey && nowMs - m_lastAt < kIntervalMs)
        return false;
    m_seen = true;
    m_lastKey = key;
    m_lastAt = nowMs;
    return true;
}
