#pragma once

#include "pages/sync/queue_screen.h"

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QueueMetricCard;

// The offline repair workshop: the queue counts, up to 60 queue rows in plain
// French, and the actions that put work back into the queue (send now, check
// and repair, resend the problems, repair the display, retry one row). It
// never deletes a queue row or a record. It repairs and reads the queue on
// opening, on F5 (the desktop pull-to-refresh) and after every action; it does
// not follow the queue by itself. Work started here goes on after the screen
// is closed, but touches nothing on it.
class SyncStatusPage final : public QueueScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncStatusPage)

public:
    explicit SyncStatusPage(SyncQueueScreenService& queue = SyncQueueScreenService::instance(),
                            ScreenNotifier notify = &showScreenMessage, QWidget* parent = nullptr);
    ~SyncStatusPage() override;

    QCoro::Task<> sendNow();
    QCoro::Task<> checkAndRepair();
    QCoro::Task<> resendProblems();
    QCoro::Task<> repairDisplay();
    QCoro::Task<> retryItem(Json row);

    bool isBusy() const { return busy(); }
    const std::vector<Json>& listedItems() const { return m_items; }

private:
    QWidget* buildBody();
    QWidget* headerCard();
    QWidget* actionsCard();
    QPushButton* actionButton(const QString& objectName, const QString& label, const QString& style);
    void keep(Snapshot snapshot) override;
    void showAll() override;
    void showBusy() override;
    void showItems();

    std::vector<Json> m_items;

    QueueMetricCard* m_confirmed = nullptr;
    QLabel* m_stateLine = nullptr;
    QPushButton* m_sendNowButton = nullptr;
    QPushButton* m_checkRepairButton = nullptr;
    QPushButton* m_resendButton = nullptr;
    QPushButton* m_repairDisplayButton = nullptr;
    QVBoxLayout* m_itemsColumn = nullptr;
};
