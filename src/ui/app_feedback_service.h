#pragma once

#include "core/feedback/user_feedback.h"
#include "ui/app_feedback_overlay.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>

class NavigatorKey;
class QWidget;

// The one way screens tell the user that something succeeded or failed.
// Success, information and error messages are cards, one at a time (a new one
// replaces the previous at once); toasts are independent and may stack. A
// context names the screen that asks; without one the root navigation stack is
// used, and a card asked for before that stack exists is shown once it does.
// Creating the service installs it as the core's UserFeedback.
class AppFeedbackService final : public QObject, public UserFeedback {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppFeedbackService)

public:
    AppFeedbackService();
    ~AppFeedbackService() override;
    static AppFeedbackService& instance();

    // Start-up hands over the root navigation stack's key.
    void setNavigatorKey(NavigatorKey* key);

    void showSuccess(QWidget* context, const QString& message, Duration duration = {});
    // The card shows AppErrorTranslator's sentence for the error.
    void showError(QWidget* context, const QString& error, Duration duration = {});
    void showError(QWidget* context, const std::exception& error, Duration duration = {});
    // A success card; the context is required.
    void showInfo(QWidget* context, const QString& message);
    void showToast(QWidget* context, const QString& message, FeedbackType type, FeedbackCardOptions options = {});

    // The card now on screen, if any.
    AppFeedbackOverlay* currentCard() const { return m_currentCard; }

    // UserFeedback, for core services (no context).
    void showSuccess(const QString& message, Duration duration = {}) override;
    void showError(const QString& error, Duration duration = {}) override;
    void showToast(const QString& message, FeedbackType type, Duration duration = {}) override;
    bool showPersistentToast(const QString& message, FeedbackType type, const QString& actionLabel,
        std::function<void()> action) override;
    void showLoader(Duration timeout = {}) override;
    void hideLoader() override;

private:
    QWidget* rootContext(QWidget* context) const;
    void showCard(QWidget* context, FeedbackType type, const QString& message, Duration duration);
    void placeCard(QWidget* context, FeedbackType type, const QString& message, Duration duration);
    void insertCard(QWidget* context, FeedbackType type, const QString& message, Duration duration);
    void removeCurrentCard();
    void replayDeferredCard();

    QPointer<NavigatorKey> m_navigatorKey;
    QPointer<AppFeedbackOverlay> m_currentCard;
    // Only the latest card waits for the root stack: each would replace the one before.
    std::function<void()> m_deferredCard;
};
