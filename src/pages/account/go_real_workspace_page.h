#pragma once

#include "pages/account/sandbox_status_screen.h"

#include <QCoro/QCoroTask>

class DemoNoticeBox;
class KindButton;
class ResponsiveGrid;

// How to move from the demo workspace to real work: leave the demo, ask for
// the account's e-mail verification, find help. Embedded, only the body (the
// page frame around it gives the title); else a page with its own app bar.
class GoRealWorkspacePage final : public SandboxStatusScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoRealWorkspacePage)

public:
    static constexpr int kStepsTwoPerRowWidth = 760;
    static const QString kHelpText;
    static const QString kExitSuccessText;

    explicit GoRealWorkspacePage(bool embedded, QWidget* parent = nullptr);

    bool embedded() const { return m_embedded; }
    bool stepsTwoPerRow() const;

    QCoro::Task<> _load();
    // Fails with the service's error after clearing the busy flag; the
    // button's detached run prints it.
    QCoro::Task<> _exitSandbox();
    QCoro::Task<> _requestVerification();
    void _contactSupport();

private:
    void showStatus() override { rebuildHeader(); }
    void rebuildHeader();

    bool m_embedded;
    DemoNoticeBox* m_notice = nullptr;
    ResponsiveGrid* m_steps = nullptr;
    KindButton* m_goRealButton = nullptr;
};
