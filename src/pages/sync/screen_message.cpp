#include "pages/sync/screen_message.h"

#include "ui/app_feedback_service.h"

void showScreenMessage(QWidget* context, ScreenMessage kind, const QString& text)
{
    AppFeedbackService& feedback = AppFeedbackService::instance();
    switch (kind) {
    case ScreenMessage::success:
        feedback.showSuccess(context, text);
        break;
    case ScreenMessage::info:
        feedback.showInfo(context, text);
        break;
    case ScreenMessage::error:
        feedback.showError(context, text);
        break;
    }
}
