/*
 * Adds durations and fallback texts to messages and passes them to the UserFeedback installed at
 * the time of the call. The constructor connects to SyncEventBus, so this service shows sync
 * errors only once an instance exists. The free functions go to UserFeedback directly, and of them
 * only showAutoError creates the service.
 */
#include "core/feedback/feedback_service.h"

#include "core/feedback/user_feedback.h"
#include "core/sync/sync_event_bus.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"

#include <QDebug>

const QString FeedbackService::kOfflineMessage = QStringLiteral("Serveur injoignable  mode hors-ligne active");
const QString FeedbackService::kRetryLabel = QStringLiteral("Reessayer");

FeedbackService::FeedbackService()
{
    connect(&SyncEventBus::instance(), &SyncEventBus::eventPublished, this, &FeedbackService::onSyncEvent);
}

FeedbackService& FeedbackService::instance()
{
    return processInstance<FeedbackService>();
}

void FeedbackService::showAutoError(const QString& message)
{
    const QString text = message.isEmpty() ? QStringLiteral("Une erreur est survenue") : message;
    UserFeedback::instance().showError(text, kAutoErrorDuration);
}

void FeedbackService::showPersistentSyncError(std::function<void()> retry)
{
    // False means no window took the toast; the notice then goes to the console and `retry` is not
    // called here.
    if (!UserFeedback::instance().showPersistentToast(kOfflineMessage, FeedbackType::sync, kRetryLabel, std::move(retry)))
        qWarning().noquote() << "PERSISTENT_SYNC_ERROR:" << kOfflineMessage;
}

void FeedbackService::showSuccess(const QString& message)
{
    UserFeedback::instance().showSuccess(message, kSuccessDuration);
}

void FeedbackService::onSyncEvent(const SyncEvent& event)
{
    if (event.type != QLatin1String("error"))
        return;
    try {
        // Data that is not an object, or has no message, still gives a card, with "Sync error".
        const auto message = event.data.is_object() ? optionalText(event.data, {"message"}) : std::nullopt;
        showAutoError(message ? toQt(*message) : QStringLiteral("Sync error"));
    } catch (...) {
        // A broken event must not stop the next ones.
    }
}

namespace feedback {

void showAutoError(const QString& message)
{
    // Called only for the constructor's bus subscription. Unlike the member function, this one
    // passes an empty message on as it is.
    FeedbackService::instance();
    UserFeedback::instance().showError(message, FeedbackService::kAutoErrorDuration);
}

void showError(const QString& message)
{
    UserFeedback::instance().showError(message, FeedbackService::kAutoErrorDuration);
}

void showSuccess(const QString& message)
{
    UserFeedback::instance().showSuccess(message, FeedbackService::kSuccessDuration);
}

} // namespace feedback
