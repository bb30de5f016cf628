#pragma once

#include "core/feedback/feedback_type.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// How core services (request wrapper, circuit breaker, sync) show messages and
// the blocking loader without knowing the widgets. The user interface installs
// its implementation at start-up; until then a console fallback answers.
class UserFeedback {
public:
    using Duration = std::optional<std::chrono::milliseconds>;

    virtual ~UserFeedback() = default;

    // Message cards: one at a time, a new one replaces the previous.
    virtual void showSuccess(const QString& message, Duration duration = {}) = 0;
    // Shows the translated sentence for `error` (see AppErrorTranslator).
    virtual void showError(const QString& error, Duration duration = {}) = 0;

    // A toast shows its text as given; several may be on screen together.
    virtual void showToast(const QString& message, FeedbackType type, Duration duration = {}) = 0;
    // A toast that no timer removes: it stays until its action is pressed.
    // Answers false when there is no window to show it in.
    virtual bool showPersistentToast(const QString& message, FeedbackType type, const QString& actionLabel,
        std::function<void()> action) = 0;

    // The dimmed full-window spinner; it hides itself after `timeout` (30 s by default).
    virtual void showLoader(Duration timeout = {}) = 0;
    virtual void hideLoader() = 0;

    static UserFeedback& instance();
    // Not owned; nullptr restores the console fallback.
    static void install(UserFeedback* feedback);
};
