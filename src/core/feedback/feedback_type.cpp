#include "core/feedback/feedback_type.h"

using std::chrono::milliseconds;

milliseconds defaultDisplayTime(FeedbackType type)
{
    switch (type) {
    case FeedbackType::success:
    case FeedbackType::info:
        return milliseconds(3000);
    case FeedbackType::error:
        return milliseconds(6000);
    case FeedbackType::warning:
    case FeedbackType::sync:
        return milliseconds(4500);
    }
    return milliseconds(3000);
}

QString feedbackTypeText(FeedbackType type)
{
    switch (type) {
    case FeedbackType::success:
        return QStringLiteral("FeedbackType.success");
    case FeedbackType::error:
        return QStringLiteral("FeedbackType.error");
    case FeedbackType::warning:
        return QStringLiteral("FeedbackType.warning");
    case FeedbackType::info:
        return QStringLiteral("FeedbackType.info");
    case FeedbackType::sync:
        return QStringLiteral("FeedbackType.sync");
    }
    return {};
}
