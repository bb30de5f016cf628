#pragma once

#include "services/sandbox_activity_template.h"
#include "services/sandbox_status.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class BusyLayer;
class CompactTiravendHeader;
class DemoActivityCard;
class DemoNoticeBox;
class QGridLayout;
class QVBoxLayout;

// Demo mode: whether a demo workspace is on and for which activity, with the
// operations that load an activity's sample data, reload the current one or
// leave demo mode. The page frame gives the title; this screen has no app bar.
class SandboxPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SandboxPage)

public:
    static const QString kInactiveSubtitle;

    explicit SandboxPage(QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    // A status has been read and it says demo mode is on.
    bool isActive() const { return m_status.has_value() && m_status->active; }
    QString subtitle() const;
    // 3 from 1100 logical pixels, 2 from 720, else 1.
    static int columnsFor(int width);
    int columns() const { return m_columns; }
    // The icon name of an activity code, compared exactly.
    static QString _sandboxSectorIcon(const QString& code);

    QCoro::Task<> _refreshStatus();
    QCoro::Task<> _apply(SandboxActivityTemplate activity);
    // These two fail with the service's error after clearing the busy flag;
    // their buttons' detached runs print it.
    QCoro::Task<> _resetCurrent();
    QCoro::Task<> _exitSandbox();
    void _goReal();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Runs after "Continuer" / "Reinitialiser" / "Quitter": busy, the call,
    // the status, the snack bar; a failure reaches the caller.
    QCoro::Task<> runConfirmed(std::function<QCoro::Task<>()> call, QString success);
    void setBusy(bool busy);
    void rebuild();
    void placeCards(bool force);

    bool m_busy = false;
    std::optional<SandboxStatus> m_status;
    QVBoxLayout* m_column = nullptr;
    CompactTiravendHeader* m_header = nullptr;
    DemoNoticeBox* m_notice = nullptr;
    QGridLayout* m_grid = nullptr;
    QList<DemoActivityCard*> m_cards;
    BusyLayer* m_busyLayer = nullptr;
    int m_columns = -1;
};
