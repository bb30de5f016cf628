/*
 * Counts requests in a struct the test owns, so the numbers can still be read after the source is
 * deleted.
 */
#include "support/scripted_capture_source.h"

ScriptedCaptureSource::ScriptedCaptureSource(Calls* calls, bool failOnStart)
    : m_calls(calls)
    , m_failOnStart(failOnStart)
{
}

void ScriptedCaptureSource::start()
{
    ++m_calls->starts;
    // Emitted inside start(), so listeners must be connected before the call.
    if (m_failOnStart)
        emit failed(QStringLiteral("Aucune camera disponible"));
}

void ScriptedCaptureSource::stop()
{
    ++m_calls->stops;
}

void ScriptedCaptureSource::toggleTorch()
{
    ++m_calls->torchToggles;
}

void ScriptedCaptureSource::switchCamera()
{
    ++m_calls->cameraSwitches;
}
