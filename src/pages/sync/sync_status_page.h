#pragma once

#include "pages/sync/screen_message.h"

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <vector>

class OrdamontexLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QueueMetricCard;
class TieredGrid;

// The offline repair workshop: the queue counts, up to 60 queue rows in plain
// French, and the actions that put work back into the queue (send now, check
// and repair, resend the problems, repair the display, retry one row). It
// never deletes a queue row or a record. It repairs and reads the queue on
// opening, on F5 (the desktop pull-to-refresh) and after every action; it does
// not follow the queue by itself. Work started here goes on after the screen
// is closed, but touches nothing on it.
class SyncStatusPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncStatusPage)

public:
    using Message = ScreenMessage;

    // What the screen starts and tells; the defaults are the process-wide services.
    struct Sources {
        std::function<QCoro::Task<Json>(bool force, bool pullOnly, QString reason)> startSync;
        std::function<void()> scheduleSync;
        std::function<QCoro::Task<>()> clearCaches;
        std::function<void(QWidget* context, Message kind, const QString& text)> notify;

        static Sources defaults();
    };

    static constexpr int kListedLimit = 60;
    static constexpr int kDueLimit = 100;
    static constexpr int kStatusLimit = 80;
    static constexpr int kProcessingLimit = 40;
    static constexpr int kGap = 12;

    explicit SyncStatusPage(QWidget* parent = nullptr);
    explicit SyncStatusPage(Sources sources, QWidget* parent = nullptr);
    ~SyncStatusPage() override;

    // Repairs, then reads the counts and rows; `silent` keeps the placeholders away.
    QCoro::Task<> load(bool silent);
    QCoro::Task<> sendNow();
    QCoro::Task<> checkAndRepair();
    QCoro::Task<> resendProblems();
    QCoro::Task<> repairDisplay();
    QCoro::Task<> retryItem(Json row);

    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    const Json& counts() const { return m_counts; }
    const std::vector<Json>& listedItems() const { return m_items; }
    OrdamontexLayout* frame() const { return m_frame; }

signals:
    // A load has applied its result or its failure.
    void loadFinished();

private:
    QWidget* buildBody();
    QWidget* headerCard();
    QWidget* actionsCard();
    QPushButton* actionButton(const QString& objectName, const QString& label, const QString& style);
    qint64 count(const char* key) const;
    // Puts a row back to "pending", due now; a row the queue gave up on starts its attempts again.
    static QCoro::Task<> requeue(Json row);
    void setBusy(bool busy);
    void showCounts();
    void showActions();
    void showItems();
    void tell(Message kind, const QString& text);

    Sources m_sources;
    bool m_loading = true;
    bool m_busy = false;
    Json m_counts = Json::object();
    std::vector<Json> m_items;

    OrdamontexLayout* m_frame = nullptr;
    TieredGrid* m_metricGrid = nullptr;
    QueueMetricCard* m_toSend = nullptr;
    QueueMetricCard* m_waiting = nullptr;
    QueueMetricCard* m_toCheck = nullptr;
    QueueMetricCard* m_confirmed = nullptr;
    QLabel* m_stateLine = nullptr;
    QPushButton* m_sendNowButton = nullptr;
    QPushButton* m_checkRepairButton = nullptr;
    QPushButton* m_resendButton = nullptr;
    QPushButton* m_repairDisplayButton = nullptr;
    QVBoxLayout* m_itemsColumn = nullptr;
};
