#pragma once

#include "ui/connection_view.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

// The bar above every framed screen: logo and title on the left; on the right
// the connection badge, the screen's own action, the sync button with the
// number of operations waiting to be sent, notifications and the profile menu.
// It keeps no state of its own: the frame builds it again with new values;
// only the sync badge follows its counts by itself.
class TopBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TopBar)

public:
    using Callback = std::function<void()>;
    using LogoutCallback = std::function<QCoro::Task<>()>;

    struct Params {
        QString title;
        QWidget* action = nullptr; // taken over by the bar
        LogoutCallback onLogout;
        Callback onNotifications;
        Callback onProfile;
        // The screen's own view, used until the program has heard of the server.
        bool isOnline = true;
    };

    static constexpr int kHeight = 56;
    static constexpr int kSubtitleMinWidth = 430;
    static constexpr int kErrorSeconds = 4;

    explicit TopBar(Params params, QWidget* parent = nullptr);

    // The sync badge's text for a number of waiting operations; empty: no badge.
    static QString pendingBadgeText(qint64 pending);

    QSize sizeHint() const override;
    QMenu* profileMenu() const { return m_profileMenu; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* logo();
    QWidget* statusBadge();
    QToolButton* syncButton();
    QToolButton* iconButton(const QIcon& icon, const QString& tooltip);
    QToolButton* profileButton();
    void refreshSyncBadge();
    void refreshStatus();
    void applyWidth();
    void openSyncStatus();
    QCoro::Task<> runLogout();

    Params m_params;
    QLabel* m_subtitle = nullptr;
    QWidget* m_statusChip = nullptr;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_syncBadge = nullptr;
    QMenu* m_profileMenu = nullptr;
};
