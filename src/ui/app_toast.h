#pragma once

#include "ui/app_feedback_overlay.h"

#include <chrono>

class QWidget;

// Places independent toasts: each one is its own overlay entry, and several
// may be on screen together. A toast is removed after its duration (3 s when
// none is given, whatever its type) unless it is persistent.
class AppToast {
public:
    static constexpr std::chrono::milliseconds kDefaultDuration{3000};

    AppToast() = delete;

    // Inserts the toast into the overlay found from `context`. Without one it
    // prints "AppToast: OVERLAY_NOT_FOUND" and answers nullptr.
    static AppFeedbackOverlay* show(QWidget* context, const QString& message, FeedbackType type,
        FeedbackCardOptions options = {});
};
