/*
 * Carries feedback requests to the overlay of a navigation stack. Most cards enter through
 * showCard, which finds a root widget and passes the request to placeCard, or keeps it in
 * m_deferredCard while there is no root. placeCard clears the old card and lets insertCard add the
 * new one, at once or one event-loop turn later. When a navigator key reports attached,
 * replayDeferredCard sends the kept request through showCard again. Toasts go straight to AppToast
 * and leave m_currentCard alone.
 */
#include "ui/app_feedback_service.h"

#include "core/feedback/app_error_translator.h"
#include "core/utils/singleton_registry.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/app_toast.h"
#include "ui/loader_service.h"
#include "ui/navigation_stack.h"
#include "ui/navigator_key.h"

#include <QTimer>

AppFeedbackService::AppFeedbackService()
{
    UserFeedback::install(this);
    connect(&AppGlobals::navigatorKey(), &NavigatorKey::attached, this, &AppFeedbackService::replayDeferredCard);
}

AppFeedbackService::~AppFeedbackService()
{
    // Uninstalls only itself: if another UserFeedback has been installed since, that one stays in
    // place.
    if (&UserFeedback::instance() == this)
        UserFeedback::install(nullptr);
}

AppFeedbackService& AppFeedbackService::instance()
{
    return processInstance<AppFeedbackService>();
}

void AppFeedbackService::setNavigatorKey(NavigatorKey* key)
{
    if (m_navigatorKey == key)
        return;
    if (m_navigatorKey)
        disconnect(m_navigatorKey, nullptr, this, nullptr);
    m_navigatorKey = key;
    // The constructor already listens to the global key; a second connection would run the slot
    // twice for one signal.
    if (key != nullptr && key != &AppGlobals::navigatorKey())
        connect(key, &NavigatorKey::attached, this, &AppFeedbackService::replayDeferredCard);
}

void AppFeedbackService::showSuccess(QWidget* context, const QString& message, Duration duration)
{
    showCard(context, FeedbackType::success, message, duration);
}

void AppFeedbackService::showError(QWidget* context, const QString& error, Duration duration)
{
    showCard(context, FeedbackType::error, AppErrorTranslator::translate(error), duration);
}

void AppFeedbackService::showError(QWidget* context, const std::exception& error, Duration duration)
{
    showCard(context, FeedbackType::error, AppErrorTranslator::translate(error), duration);
}

void AppFeedbackService::showInfo(QWidget* context, const QString& message)
{
    // Skips showCard, so the context is not replaced by the root stack and the message is not
    // deferred.
    placeCard(context, FeedbackType::success, message, {});
}

void AppFeedbackService::showToast(QWidget* context, const QString& message, FeedbackType type,
    FeedbackCardOptions options)
{
    AppToast::show(rootContext(context), message, type, std::move(options));
}

void AppFeedbackService::showSuccess(const QString& message, Duration duration)
{
    showSuccess(nullptr, message, duration);
}

void AppFeedbackService::showError(const QString& error, Duration duration)
{
    showError(nullptr, error, duration);
}

void AppFeedbackService::showToast(const QString& message, FeedbackType type, Duration duration)
{
    showToast(nullptr, message, type, FeedbackCardOptions{{}, {}, duration, false});
}

bool AppFeedbackService::showPersistentToast(const QString& message, FeedbackType type, const QString& actionLabel,
    std::function<void()> action)
{
    // The answer depends on whether a root widget exists; with none, the toast and its action are
    // not kept for later.
    QWidget* root = rootContext(nullptr);
    if (root == nullptr)
        return false;
    showToast(root, message, type, FeedbackCardOptions{actionLabel, std::move(action), {}, true});
    return true;
}

void AppFeedbackService::showLoader(Duration timeout)
{
    LoaderService::instance().show(timeout);
}

void AppFeedbackService::hideLoader()
{
    LoaderService::instance().hide();
}

QWidget* AppFeedbackService::rootContext(QWidget* context) const
{
    // An explicit context wins, then the state of the key that was set, then the global key's. The
    // result is null while neither key has a state.
    if (context != nullptr)
        return context;
    if (m_navigatorKey && m_navigatorKey->currentState() != nullptr)
        return m_navigatorKey->currentState();
    return AppGlobals::navigatorKey().currentState();
}

void AppFeedbackService::showCard(QWidget* context, FeedbackType type, const QString& message, Duration duration)
{
    QWidget* root = rootContext(context);
    if (root == nullptr) {
        // The context is certainly null here, since rootContext returns a non-null one unchanged,
        // so replaying with nullptr loses nothing.
        m_deferredCard = [this, type, message, duration] { showCard(nullptr, type, message, duration); };
        return;
    }
    placeCard(root, type, message, duration);
}

void AppFeedbackService::placeCard(QWidget* context, FeedbackType type, const QString& message, Duration duration)
{
    // The old card goes even if the new one has to wait a turn or is dropped.
    removeCurrentCard();
    if (AppOverlay::of(context) != nullptr) {
        insertCard(context, type, message, duration);
        return;
    }
    // The overlay may appear with the next turn (a window being built); one more try, then drop.
    QPointer<QWidget> target(context);
    // With this as context object, the call is cancelled if the service dies first; target turns
    // null if the widget does.
    QTimer::singleShot(0, this, [this, target, type, message, duration] {
        if (target && AppOverlay::of(target) != nullptr)
            insertCard(target, type, message, duration);
    });
}

void AppFeedbackService::insertCard(QWidget* context, FeedbackType type, const QString& message, Duration duration)
{
    AppOverlay* overlay = AppOverlay::of(context);
    QPointer<AppOverlay> owner(overlay);
    QPointer<AppFeedbackService> self(this);
    // The card can outlive the overlay or the service, so both are held by guarded pointers.
    // Comparing with card keeps an older card's late close from clearing a newer one.
    auto onClose = [self, owner](AppFeedbackOverlay* card) {
        if (owner)
            owner->remove(card);
        if (self && self->m_currentCard == card)
            self->m_currentCard = nullptr;
    };
    AppFeedbackOverlay* card = nullptr;
    if (type == FeedbackType::error)
        card = new ErrorOverlay(message, duration, onClose);
    else
        card = new SuccessOverlay(message, duration, onClose);
    card->setObjectName(QStringLiteral("feedbackCard"));
    // Needed besides the call in placeCard: two cards requested in one turn without an overlay
    // both wait, and the second must then replace the first.
    removeCurrentCard();
    m_currentCard = card;
    overlay->insert(card, AppOverlay::Placement::bottom);
}

void AppFeedbackService::removeCurrentCard()
{
    AppOverlay::discard(std::exchange(m_currentCard, nullptr));
}

void AppFeedbackService::replayDeferredCard()
{
    if (!m_deferredCard)
        return;
    // After the turn in which the stack appeared, so the window is built first.
    QTimer::singleShot(0, this, [this] {
        // Emptied before the call, because showCard may store a new request if the root is gone
        // again. A second queued timer then finds nothing to replay.
        if (auto replay = std::exchange(m_deferredCard, {}))
            replay();
    });
}
