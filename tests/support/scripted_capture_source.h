#pragma once

#include "core/barcode/barcode_capture_source.h"

// A capture source driven by the test: it counts the screen's requests and
// delivers the captures and failures the test gives it.
class ScriptedCaptureSource final : public BarcodeCaptureSource {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptedCaptureSource)

public:
    struct Calls {
        int starts = 0;
        int stops = 0;
        int torchToggles = 0;
        int cameraSwitches = 0;
    };

    // `calls` outlives the source: the screen owns and deletes it.
    explicit ScriptedCaptureSource(Calls* calls, bool failOnStart = false);

    void start() override;
    void stop() override;
    void toggleTorch() override;
    void switchCamera() override;

    void deliver(const BarcodeCapture& capture) { emit captured(capture); }

private:
    Calls* m_calls;
    bool m_failOnStart;
};
