/*
 * Hands the message to the application's shared feedback service as a toast, setting only the
 * duration among the card's options.
 */
#include "pages/account/snack_bar.h"

#include "ui/app_feedback_service.h"

#include <chrono>

namespace {

constexpr std::chrono::milliseconds kSnackBarDuration{4000};

} // namespace

void showSnackBar(QWidget* context, const QString& text, FeedbackType type)
{
    FeedbackCardOptions options;
    options.duration = kSnackBarDuration;
    AppFeedbackService::instance().showToast(context, text, type, std::move(options));
}
