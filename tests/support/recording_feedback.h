#pragma once

#include "core/feedback/user_feedback.h"

#include <QString>

#include <vector>

// Installs itself as the core's UserFeedback and records every call, so core
// services can be tested without widgets.
class RecordingFeedback final : public UserFeedback {
public:
    struct Call {
        QString kind; // "success", "error", "toast", "persistent", "showLoader", "hideLoader"
        QString message;
        Duration duration;
        FeedbackType type = FeedbackType::info;
        QString actionLabel;
        std::function<void()> action;
    };

    RecordingFeedback();
    ~RecordingFeedback() override;
    RecordingFeedback(const RecordingFeedback&) = delete;
    RecordingFeedback& operator=(const RecordingFeedback&) = delete;

    // What showPersistentToast answers (false: as if there were no window).
    bool windowAvailable = true;
    std::vector<Call> calls;

    void showSuccess(const QString& message, Duration duration = {}) override;
    void showError(const QString& error, Duration duration = {}) override;
    void showToast(const QString& message, FeedbackType type, Duration duration = {}) override;
    bool showPersistentToast(const QString& message, FeedbackType type, const QString& actionLabel,
        std::function<void()> action) override;
    void showLoader(Duration timeout = {}) override;
    void hideLoader() override;
};
