#pragma once

#include "core/feedback/feedback_type.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QWidget;

// One write a screen makes, as the runner shows it.
struct ScreenWork {
    QString busyText;                        // the message loader's text while the step runs
    std::function<QCoro::Task<bool>()> step; // false: refused, nothing written
    std::function<void()> reload;            // optional: puts what was written on the screen
    QString successText;
    QString refusalText;                     // shown when the step answers false
    FeedbackType refusalType = FeedbackType::warning;
};

// Runs a screen's writes one way: the screen's busy state and the message
// loader while the step runs, then the reload and the success message, or the
// refusal, or the error's own message when the step throws (nothing reaches
// the caller). The screen is touched after the await only while it exists, so
// a screen closed mid-write is left alone.
class ScreenWorkRunner final {
public:
    // `setBusy` (optional) marks the screen busy, then not, around the step.
    explicit ScreenWorkRunner(QWidget* screen, std::function<void(bool)> setBusy = {});

    // True when the step took effect and the screen still exists.
    QCoro::Task<bool> run(ScreenWork work);

private:
    QWidget* m_screen;
    std::function<void(bool)> m_setBusy;
};
