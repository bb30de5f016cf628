#pragma once

#include "models/dashboard.h"
#include "models/local_account_state.h"
#include "services/real_workspace_status.h"
#include "services/sandbox_status.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class CircularProgress;
class OrdamontexLayout;
class QVBoxLayout;

// The home screen: the key figures computed on the device, inside the page
// frame. It paints the cached figures at once, then the computed ones, and
// reloads on every data-changed broadcast, on F5 (the desktop pull-to-refresh)
// and on "Reessayer". Loads are neither serialised nor cancelled: the one that
// ends last decides what is shown, and none touches a closed screen.
class DashboardPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardPage)

public:
    enum class State { loading, showing, empty };

    // Where the screen reads from; the defaults are the process-wide services.
    struct Sources {
        std::function<QCoro::Task<std::optional<Dashboard>>()> fetchDashboard;
        std::function<QCoro::Task<RealWorkspaceStatus>()> workspaceStatus;
        std::function<QCoro::Task<SandboxStatus>()> sandboxStatus;
        std::function<QCoro::Task<LocalAccountState>()> localAccount;
        std::function<QCoro::Task<>()> flushPendingProvisioning;
        std::function<QCoro::Task<>()> refreshVerificationStatus;
        std::function<QCoro::Task<>()> resetSandbox;
        std::function<QCoro::Task<>()> exitSandbox;

        static Sources defaults();
    };

    static constexpr const char* kProvisioningStatusKey = "lsc_l_provisioning_status";
    static constexpr const char* kResendMessage = "Demande envoyee ou mise en attente. Verifiez votre e-mail.";
    static constexpr const char* kResetMessage = "Demo reinitialisee.";
    static constexpr const char* kExitMessage = "Demo quittee.";

    explicit DashboardPage(bool isOnline, Sources sources = Sources::defaults(), QWidget* parent = nullptr);
    ~DashboardPage() override;

    // The one reload entry point; `showSpinner` shows the loading state first.
    QCoro::Task<> load(bool showSpinner);

    bool isOnline() const { return m_isOnline; }
    State state() const;
    bool isLoading() const { return m_loading; }
    bool isRefreshing() const { return m_refreshes > 0; }
    const std::optional<Dashboard>& dashboard() const { return m_dashboard; }
    const std::optional<RealWorkspaceStatus>& realWorkspace() const { return m_realWorkspace; }
    bool isSandboxActive() const { return m_sandboxActive; }
    OrdamontexLayout* frame() const { return m_frame; }

    // The working-mode panel's actions.
    QCoro::Task<> _chooseAndStartSandbox();
    QCoro::Task<> _chooseRealSector();
    QCoro::Task<> _resetSandbox();
    QCoro::Task<> _exitSandbox();
    void _openIntegratedPage(const QString& title, const QString& routeKey);

signals:
    // A load (first, reload or refresh) has applied its result or its failure.
    void loadFinished();
    // The account refresh has applied its result.
    void accountRefreshed();

private:
    QCoro::Task<> loadCachedThenFetch();
    QCoro::Task<> fetchAndShow(bool keepShownWhenNone);
    QCoro::Task<> refreshWorkspaceState();
    QCoro::Task<> loadLocalAccountSecurityState();
    QCoro::Task<> pullToRefresh();
    QCoro::Task<> resendVerification();
    QCoro::Task<> confirmVerified();
    bool showCachedFigures();
    void openSales();
    void showSnack(const QString& text);

    QWidget* buildBody();
    // Rebuilds the sections from the state.
    void rebuild();
    QWidget* loadingView();
    QWidget* emptyView();

    const bool m_isOnline;
    Sources m_sources;

    bool m_loading = true;
    std::optional<Dashboard> m_dashboard;
    std::optional<RealWorkspaceStatus> m_realWorkspace;
    bool m_sandboxActive = false;
    std::optional<LocalAccountState> m_localAccount;
    QString m_provisioningStatus;
    int m_refreshes = 0;

    OrdamontexLayout* m_frame = nullptr;
    CircularProgress* m_refreshIndicator = nullptr;
    QVBoxLayout* m_emailSlot = nullptr;
    QVBoxLayout* m_dateSlot = nullptr;
    QVBoxLayout* m_panelSlot = nullptr;
    QVBoxLayout* m_stateSlot = nullptr;
    QWidget* m_floatingButton = nullptr;
};
