#pragma once

#include "pages/sync/screen_message.h"

#include "core/utils/json.h"
#include "services/sync_queue_screen_service.h"
#include "widgets/line_icons.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QWidget>

#include <functional>

class OrdamontexLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QueueMetricCard;
class TieredGrid;

// What the repair workshop and the notifications screen share: the frame and
// F5, the load that reads the queue through the queue service and shows its
// failure, the runner of an action (busy, the work, its sentence, a quiet
// reload), the counters and the cards both draw. The screen says how it reads,
// keeps what was read and draws it. Nothing touches a screen once it is closed.
class QueueScreen : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueScreen)

public:
    using Message = FeedbackType;
    using Note = SyncQueueScreenService::Note;
    using Snapshot = SyncQueueScreenService::Snapshot;
    using Reader = QCoro::Task<Snapshot> (SyncQueueScreenService::*)();

    static constexpr int kGap = 12;

    ~QueueScreen() override;

    // Reads the counts and rows again; `silent` keeps the placeholders away.
    QCoro::Task<> load(bool silent);

    bool isLoading() const { return m_loading; }
    const Json& counts() const { return m_counts; }
    OrdamontexLayout* frame() const { return m_frame; }

signals:
    // A load has applied its result or its failure.
    void loadFinished();

protected:
    // `read` is the service's reading for this screen; `readFailure` what the user is told when it fails.
    QueueScreen(SyncQueueScreenService& queue, ScreenNotifier notify, Reader read, QString readFailure,
                QWidget* parent);

    // Puts `body` in the frame under `title`, binds F5, draws and starts the first load.
    void startScreen(QWidget* body, const QString& title);
    // Keeps what a load has read (the counts are kept already).
    virtual void keep(Snapshot snapshot) = 0;
    virtual void showAll() = 0;
    // What changes when the screen starts or stops sending.
    virtual void showBusy() = 0;
    // A load that is not silent starts and ends with these; by default they set isLoading().
    virtual void startLoading();
    virtual void stopLoading();

    // Busy (when `exclusive`: and nothing while busy already), the work, its note, the reload it asks for.
    QCoro::Task<> runAction(std::function<QCoro::Task<Note>()> work, bool exclusive);
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    void tell(const Note& note);
    qint64 count(const char* key) const;

    // The page column in a centred scroll area, margins and header as both screens lay them.
    QVBoxLayout* scrollColumn(const QString& scrollName, const QString& contentName, int maxWidth, QWidget* header,
                              QWidget** scroll);
    // A bold section title, then the layout its cards go in.
    QVBoxLayout* addSection(QVBoxLayout* column, const QString& title, const QString& objectName = {});
    // "A envoyer", "En attente" and "A verifier", added to `grid` under the given names.
    void addQueueMetrics(TieredGrid* grid, const QString& toSend, const QString& waiting, const QString& toCheck);
    // The counters from the counts; `withSyncing` counts the rows being sent as still to send.
    void showQueueMetrics(bool withSyncing);
    // The action card's buttons: `rules` may use %1 primary, %2 on primary, %3 and %4 the disabled colours.
    QString actionStyle(const QString& rules) const;
    // "Envoyer maintenant", or "Envoi..." while busy, with `line` saying the same.
    void showSendNow(QPushButton* button, QLabel* line, const QString& idleLine);
    // A small rounded tag in the primary colour.
    QWidget* pill(const QString& text, QWidget* parent);
    // A card with a running bar, while the first reading lasts.
    QWidget* progressCard(const QString& objectName);
    struct EmptyLook {
        QString objectName;
        LineIcon icon;
        int iconSize;
        QColor iconColor;
        QString title;
        int titleSize;
        QString text;
        int verticalMargin;
    };
    QWidget* emptyCard(const EmptyLook& look);

    SyncQueueScreenService& m_queue;
    QueueMetricCard* m_toSend = nullptr;
    QueueMetricCard* m_waiting = nullptr;
    QueueMetricCard* m_toCheck = nullptr;

private:
    ScreenNotifier m_notify;
    Reader m_read;
    QString m_readFailure;
    bool m_loading = true;
    bool m_busy = false;
    Json m_counts = Json::object();
    OrdamontexLayout* m_frame = nullptr;
};
