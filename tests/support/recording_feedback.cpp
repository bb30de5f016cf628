/*
 * Turns each feedback call into one entry of `calls`, in call order, and shows nothing. The object
 * is the installed UserFeedback from its constructor to its destructor, so a test creates it
 * before running the code it observes.
 */
#include "support/recording_feedback.h"

RecordingFeedback::RecordingFeedback()
{
    UserFeedback::install(this);
}

RecordingFeedback::~RecordingFeedback()
{
    // Clears the installed pointer, which would otherwise dangle once this object is gone.
    UserFeedback::install(nullptr);
}

void RecordingFeedback::showSuccess(const QString& message, Duration duration)
{
    calls.push_back(Call{QStringLiteral("success"), message, duration, FeedbackType::success, {}, {}});
}

void RecordingFeedback::showError(const QString& error, Duration duration)
{
    calls.push_back(Call{QStringLiteral("error"), error, duration, FeedbackType::error, {}, {}});
}

void RecordingFeedback::showToast(const QString& message, FeedbackType type, Duration duration)
{
    calls.push_back(Call{QStringLiteral("toast"), message, duration, type, {}, {}});
}

bool RecordingFeedback::showPersistentToast(const QString& message, FeedbackType type, const QString& actionLabel,
    std::function<void()> action)
{
    // The action is kept, not run: a test plays the button press by calling it. The call is
    // recorded even when the answer is false.
    calls.push_back(Call{QStringLiteral("persistent"), message, {}, type, actionLabel, std::move(action)});
    return windowAvailable;
}

void RecordingFeedback::showLoader(Duration timeout)
{
    calls.push_back(Call{QStringLiteral("showLoader"), {}, timeout, FeedbackType::info, {}, {}});
}

void RecordingFeedback::hideLoader()
{
    calls.push_back(Call{QStringLiteral("hideLoader"), {}, {}, FeedbackType::info, {}, {}});
}
