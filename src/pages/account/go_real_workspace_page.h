#pragma once

#include "services/sandbox_status.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class BusyLayer;
class CompactTiravendHeader;
class DemoNoticeBox;
class KindButton;
class QVBoxLayout;
class ResponsiveGrid;

// How to move from the demo workspace to real work: leave the demo, ask for
// the account's e-mail verification, find help. Embedded, only the body (the
// page frame around it gives the title); else a page with its own app bar.
class GoRealWorkspacePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoRealWorkspacePage)

public:
    static constexpr int kStepsTwoPerRowWidth = 760;
    static const QString kHelpText;
    static const QString kExitSuccessText;

    explicit GoRealWorkspacePage(bool embedded, QWidget* parent = nullptr);

    bool embedded() const { return m_embedded; }
    bool isBusy() const { return m_busy; }
    // A status has been read and it says demo mode is on.
    bool isInDemo() const { return m_status.has_value() && m_status->active; }
    bool stepsTwoPerRow() const;

    QCoro::Task<> _load();
    // Fails with the service's error after clearing the busy flag; the
    // button's detached run prints it.
    QCoro::Task<> _exitSandbox();
    QCoro::Task<> _requestVerification();
    void _contactSupport();

private:
    void setBusy(bool busy);
    void rebuildHeader();

    bool m_embedded;
    bool m_busy = false;
    std::optional<SandboxStatus> m_status;
    QVBoxLayout* m_column = nullptr;
    CompactTiravendHeader* m_header = nullptr;
    DemoNoticeBox* m_notice = nullptr;
    ResponsiveGrid* m_steps = nullptr;
    KindButton* m_goRealButton = nullptr;
    BusyLayer* m_busyLayer = nullptr;
};
