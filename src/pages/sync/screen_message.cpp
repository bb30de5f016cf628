/*
 * Passes a screen's message to the shared feedback service according to its kind: successes and
 * errors have their own calls, and the remaining kinds are shown as information.
 */
#include "pages/sync/screen_message.h"

#include "ui/app_feedback_service.h"

void showScreenMessage(QWidget* context, FeedbackType kind, const QString& text)
{
    AppFeedbackService& feedback = AppFeedbackService::instance();
    switch (kind) {
    case FeedbackType::success:
        feedback.showSuccess(context, text);
        break;
    case FeedbackType::error:
        feedback.showError(context, text);
        break;
    default:
        // The queue screens say nothing but successes, errors and information.
        feedback.showInfo(context, text);
        break;
    }
}
