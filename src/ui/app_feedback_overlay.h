#pragma once

#include "core/feedback/feedback_type.h"
#include "core/feedback/user_feedback.h"
#include "core/utils/clock_timer.h"

#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>

class QGraphicsOpacityEffect;
class ElidingLabel;

struct FeedbackCardOptions {
    QString actionLabel;             // "OK" when an action is given without a label
    std::function<void()> onAction;  // none: no action button
    UserFeedback::Duration duration; // none: the type's default display time
    bool persistent = false;         // no dismiss timer: stays until its action
};

// The message card: an icon disc in the type's colours, the message (plain
// text, at most three lines) and an optional action. It appears over
// `kAppearDuration`, dismisses itself after its display time (or on its action)
// by playing the appearance backwards, then calls `onClose`.
class AppFeedbackOverlay : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppFeedbackOverlay)

public:
    static constexpr std::chrono::milliseconds kAppearDuration{360};
    static constexpr int kMaxWidth = 720;

    using CloseHandler = std::function<void(AppFeedbackOverlay*)>;

    AppFeedbackOverlay(const QString& message, FeedbackType type, FeedbackCardOptions options, CloseHandler onClose,
        QWidget* parent = nullptr);

    const QString& message() const { return m_message; }
    FeedbackType type() const { return m_type; }
    bool isDismissing() const { return m_dismissing; }
    void dismiss();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setAppearance(qreal value);
    void runAction();

    QString m_message;
    FeedbackType m_type;
    FeedbackCardOptions m_options;
    CloseHandler m_onClose;
    QWidget* m_body;
    QGraphicsOpacityEffect* m_opacity;
    QVariantAnimation m_appear;
    ClockTimer m_dismissTimer;
    ClockTimer m_closeTimer;
    qreal m_appearance = 0;
    bool m_dismissing = false;
};

// A success card with no action.
class SuccessOverlay final : public AppFeedbackOverlay {
    Q_OBJECT
public:
    SuccessOverlay(const QString& message, UserFeedback::Duration duration, CloseHandler onClose,
        QWidget* parent = nullptr);
};

// An error card with no action.
class ErrorOverlay final : public AppFeedbackOverlay {
    Q_OBJECT
public:
    ErrorOverlay(const QString& message, UserFeedback::Duration duration, CloseHandler onClose,
        QWidget* parent = nullptr);
};
