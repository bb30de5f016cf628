#pragma once

#include "pages/account/sandbox_status_screen.h"

#include "services/sandbox_activity_template.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>

class DemoActivityCard;
class DemoNoticeBox;
class QGridLayout;

// Demo mode: whether a demo workspace is on and for which activity, with the
// operations that load an activity's sample data, reload the current one or
// leave demo mode. The page frame gives the title; this screen has no app bar.
class SandboxPage final : public SandboxStatusScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SandboxPage)

public:
    static const QString kInactiveSubtitle;

    explicit SandboxPage(QWidget* parent = nullptr);

    bool isActive() const { return isInDemo(); }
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
    void showStatus() override { rebuild(); }
    void rebuild();
    void placeCards(bool force);

    DemoNoticeBox* m_notice = nullptr;
    QGridLayout* m_grid = nullptr;
    QList<DemoActivityCard*> m_cards;
    int m_columns = -1;
};
