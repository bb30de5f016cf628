#pragma once

#include "core/utils/clock_timer.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QMargins>
#include <QVariantAnimation>

#include <chrono>
#include <functional>

enum class AppButtonType { primary, secondary };

// "AppButtonType." followed by the name.
QString appButtonTypeText(AppButtonType type);

// The action button for asynchronous actions. While the action runs it shows a
// spinner in place of its icon and covers the window with the message loader;
// it refuses presses from the start of a press until `cooldown` after the
// action has ended, so one click never starts the same save twice. A failing
// action is logged by the detached-task helper; the button recovers either way.
class AppButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppButton)

public:
    static constexpr std::chrono::milliseconds kDefaultCooldown{500};
    static const QString kBusyMessage;

    using Action = std::function<void()>;
    using AsyncAction = std::function<QCoro::Task<>()>;

    explicit AppButton(const QString& label, QWidget* parent = nullptr);

    // No action (the default) disables the button.
    void setAction(Action action);
    void setAsyncAction(AsyncAction action);
    // Set by a screen that is busy on its own: spinner shown, presses refused.
    void setLoading(bool loading);
    void setType(AppButtonType type);
    void setPadding(const QMargins& padding);
    void setRadius(qreal radius);
    void setCooldown(std::chrono::milliseconds cooldown);
    void setCompact(bool compact);

    bool isBusy() const { return m_busy; }
    bool isLocked() const { return m_locked; }
    // True while a press would be refused.
    bool isPressBlocked() const;
    bool isSpinnerShown() const { return m_loading || m_busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void handlePressed();
    QCoro::Task<> runAction(Action action, AsyncAction asyncAction);
    void endPress();
    void refreshState();
    QFont labelFont() const;
    QColor background() const;
    QColor foreground() const;

    Action m_action;
    AsyncAction m_asyncAction;
    AppButtonType m_type = AppButtonType::primary;
    QMargins m_padding{5, 4, 5, 4};
    qreal m_radius = 14;
    std::chrono::milliseconds m_cooldown = kDefaultCooldown;
    bool m_compact = false;
    bool m_loading = false;
    bool m_busy = false;
    bool m_locked = false;
    ClockTimer m_cooldownTimer;
    QVariantAnimation m_spin;
};
