#pragma once

#include "pages/sync/screen_message.h"

#include "core/utils/json.h"
#include "widgets/line_icons.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <vector>

class CircularProgress;
class OrdamontexLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QueueMetricCard;
class TieredGrid;

// The notices and the local data still to send: three queue counters, the
// first queue items, the recent in-app notices, and the actions to send now,
// retry an item, remove a notice or clear them all. It reloads quietly on
// every notification-bus event and when the sync engine reports an item's
// success or an error; F5 is the desktop pull-to-refresh. Nothing touches the
// screen once it is closed.
class NotificationsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationsPage)

public:
    using Message = ScreenMessage;

    // What the screen starts and tells; the defaults are the process-wide services.
    struct Sources {
        std::function<QCoro::Task<Json>(bool force, bool pullOnly, QString reason)> startSync;
        std::function<void()> scheduleSync;
        std::function<void(QWidget* context, Message kind, const QString& text)> notify;

        static Sources defaults();
    };

    static constexpr int kReadLimit = 40;
    static constexpr int kNoticeLimit = 40;
    static constexpr int kItemLimit = 25;
    static constexpr int kItemsShown = 4;
    static constexpr int kGap = 12;

    explicit NotificationsPage(QWidget* parent = nullptr);
    explicit NotificationsPage(Sources sources, QWidget* parent = nullptr);
    ~NotificationsPage() override;

    QCoro::Task<> load(bool silent);
    QCoro::Task<> syncNow();
    QCoro::Task<> clearNotifications();
    QCoro::Task<> removeNotification(Json id);
    QCoro::Task<> retryItem(Json item);

    bool isLoading() const { return m_loading; }
    bool isSending() const { return m_sending; }
    bool isRefreshing() const { return m_refreshing; }
    const std::vector<Json>& notifications() const { return m_notifications; }
    const std::vector<Json>& localItems() const { return m_items; }
    const Json& counts() const { return m_counts; }
    OrdamontexLayout* frame() const { return m_frame; }

signals:
    // A load has applied its result or its failure.
    void loadFinished();

private:
    QWidget* buildBody();
    QWidget* headerCard();
    QWidget* actionBar();
    QWidget* progressCard();
    QWidget* emptyCard(const QString& objectName, LineIcon icon, const QString& title, const QString& text);
    qint64 count(const char* key) const;
    void showState();
    void showLists();
    void tell(Message kind, const QString& text);

    Sources m_sources;
    bool m_loading = true;
    bool m_sending = false;
    bool m_refreshing = false;
    std::vector<Json> m_notifications;
    std::vector<Json> m_items;
    Json m_counts = Json::object();

    OrdamontexLayout* m_frame = nullptr;
    QWidget* m_progressLine = nullptr;
    QLabel* m_progressText = nullptr;
    QueueMetricCard* m_toSend = nullptr;
    QueueMetricCard* m_waiting = nullptr;
    QueueMetricCard* m_toCheck = nullptr;
    QLabel* m_actionText = nullptr;
    QPushButton* m_syncNowButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QVBoxLayout* m_itemsColumn = nullptr;
    QVBoxLayout* m_noticesColumn = nullptr;
};
