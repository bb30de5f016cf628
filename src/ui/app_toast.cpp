/*
 * Builds a toast, gives it to the overlay found from the context and, unless it is persistent,
 * starts a timer that removes it.
 */
#include "ui/app_toast.h"

#include "ui/app_overlay.h"

#include <QDebug>
#include <QPointer>

AppFeedbackOverlay* AppToast::show(QWidget* context, const QString& message, FeedbackType type,
    FeedbackCardOptions options)
{
    AppOverlay* overlay = context != nullptr ? AppOverlay::of(context) : nullptr;
    if (overlay == nullptr) {
        qWarning().noquote() << "AppToast: OVERLAY_NOT_FOUND";
        return nullptr;
    }
    // Both values are read now, because options is moved into the toast below.
    const bool persistent = options.persistent;
    const auto lifetime = options.duration.value_or(kDefaultDuration);
    QPointer<AppOverlay> owner(overlay);
    auto* toast = new AppFeedbackOverlay(message, type, std::move(options), [owner](AppFeedbackOverlay* card) {
        if (owner)
            owner->remove(card);
    });
    toast->setObjectName(QStringLiteral("feedbackToast"));
    overlay->insert(toast, AppOverlay::Placement::bottom);
    if (!persistent) {
        // Runs beside the card's own dismiss timer; the first to fire wins, so
        // the type's longer default never applies to a toast.
        auto* removal = new ClockTimer(toast);
        // The timer is the toast's child, so it dies with it and the raw pointer stays valid. If
        // the toast was already removed but not yet deleted, remove ignores the second call.
        QObject::connect(removal, &ClockTimer::timeout, toast, [owner, toast] {
            if (owner)
                owner->remove(toast);
        });
        removal->start(lifetime);
    }
    return toast;
}
