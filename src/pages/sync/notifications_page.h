#pragma once

#include "pages/sync/queue_screen.h"

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The notices and the local data still to send: three queue counters, the
// first queue items, the recent in-app notices, and the actions to send now,
// retry an item, remove a notice or clear them all. It reloads quietly on
// every notification-bus event and when the sync engine reports an item's
// success or an error; F5 is the desktop pull-to-refresh. Nothing touches the
// screen once it is closed.
class NotificationsPage final : public QueueScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationsPage)

public:
    static constexpr int kItemsShown = 4;

    explicit NotificationsPage(SyncQueueScreenService& queue = SyncQueueScreenService::instance(),
                               ScreenNotifier notify = &showScreenMessage, QWidget* parent = nullptr);
    ~NotificationsPage() override;

    QCoro::Task<> syncNow();
    QCoro::Task<> clearNotifications();
    QCoro::Task<> removeNotification(Json id);
    QCoro::Task<> retryItem(Json item);

    bool isSending() const { return busy(); }
    bool isRefreshing() const { return m_refreshing; }
    const std::vector<Json>& notifications() const { return m_notifications; }
    const std::vector<Json>& localItems() const { return m_items; }

private:
    QWidget* buildBody();
    QWidget* headerCard();
    QWidget* actionBar();
    void keep(Snapshot snapshot) override;
    void showAll() override;
    void showBusy() override;
    void startLoading() override;
    void stopLoading() override;
    void showLists();

    bool m_refreshing = false;
    std::vector<Json> m_notifications;
    std::vector<Json> m_items;

    QWidget* m_progressLine = nullptr;
    QLabel* m_progressText = nullptr;
    QLabel* m_actionText = nullptr;
    QPushButton* m_syncNowButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QVBoxLayout* m_itemsColumn = nullptr;
    QVBoxLayout* m_noticesColumn = nullptr;
};
