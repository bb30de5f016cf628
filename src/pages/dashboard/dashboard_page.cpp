/*
 * Builds the dashboard once as a fixed column of slots, then redraws the slots from the page's
 * members whenever one of the asynchronous reads ends. buildBody() has to run before the first
 * rebuild(), which fills the slots it creates. Each read follows the same path: call a source,
 * wait, check that the page still exists, write the members, call rebuild(). User actions such as
 * leaving the demo or resending the verification run first and then go through one of those reads,
 * so the sections are not patched by hand.
 */
#include "pages/dashboard/dashboard_page.h"

#include "core/auth/local_account_service.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/settings/settings_service.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "pages/dashboard/dashboard_card.h"
#include "pages/dashboard/dashboard_chart_cards.h"
#include "pages/dashboard/dashboard_email_banner.h"
#include "pages/dashboard/dashboard_floating_button.h"
#include "pages/dashboard/dashboard_module_grid.h"
#include "pages/dashboard/dashboard_navigation.h"
#include "pages/dashboard/dashboard_quick_actions.h"
#include "pages/dashboard/dashboard_sections.h"
#include "pages/dashboard/dashboard_sector_sheet.h"
#include "pages/dashboard/dashboard_sync_banner.h"
#include "pages/dashboard/dashboard_workspace_panel.h"
#include "services/dashboard_service.h"
#include "services/local_subscription_account_coordinator.h"
#include "services/real_workspace_status_service.h"
#include "services/sandbox_service.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/centred_scroll_column.h"
#include "widgets/clear_layout.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/page_shortcut.h"
#include "widgets/screen_frame.h"
#include "widgets/sidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr int kDashboardMaxWidth = 1240;
// Free space under the last section.
constexpr int kBottomSpace = 96;

// The screen's background: a faint tint of the primary colour fading to the plain background.
class TintedBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor base = palette().color(QPalette::Window);
        const QColor tint = ThemeColors::primary(this);
        const qreal share = ThemeColors::isDark(this) ? 0.12 : 0.06;
        // Moves each channel from the base towards the tint by the given share. On a light theme,
        // a base red of 1.0 and a tint red of 0.2 give 1.0 + (0.2 - 1.0) * 0.06 = 0.952, so text
        // contrast hardly changes.
        const QColor top = QColor::fromRgbF(base.redF() + (tint.redF() - base.redF()) * share,
                                            base.greenF() + (tint.greenF() - base.greenF()) * share,
                                            base.blueF() + (tint.blueF() - base.blueF()) * share);
        // The gradient is made anew at each paint because its end point is the current height; a
        // stored one would stop short or be cut off after a resize.
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, top);
        fade.setColorAt(1, base);
        painter.fillRect(rect(), fade);
    }
};

} // namespace

// The service singletons are looked up inside the lambdas, so building a Sources touches none of
// them. A caller can replace single functions, but each one that the page calls must be set:
// calling an empty std::function throws.
DashboardPage::Sources DashboardPage::Sources::defaults()
{
    Sources sources;
    sources.fetchDashboard = []() -> QCoro::Task<std::optional<Dashboard>> {
        // Awaited here rather than returned as a task: the service is a temporary, and the
        // co_await keeps it alive in this coroutine's frame until the fetch has ended.
        co_return co_await DashboardService().fetchDashboard();
    };
    sources.workspaceStatus = []() { return RealWorkspaceStatusService::instance().load(); };
    sources.sandboxStatus = []() { return SandboxService::instance().status(); };
    sources.localAccount = []() { return LocalAccountService::instance().load(); };
    sources.flushPendingProvisioning = []() {
        return LocalSubscriptionAccountCoordinator::instance().tryFlushPendingProvisioning();
    };
    sources.refreshVerificationStatus = []() {
        return LocalSubscriptionAccountCoordinator::instance().refreshVerificationStatus();
    };
    sources.resetSandbox = []() { return SandboxService::instance().resetCurrentSandbox(); };
    sources.exitSandbox = []() { return SandboxService::instance().exitSandbox(); };
    return sources;
}

DashboardPage::DashboardPage(bool isOnline, Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_isOnline(isOnline)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("dashboardPage"));
    // The body is built here, before anything can call rebuild(), because that method uses the
    // slots and the floating button without testing for null.
    OrdamontexLayout::Params params =
        screenFrameParams(buildBody(), QStringLiteral("Tableau de bord"), QStringLiteral("dashboard"), isOnline);
    m_frame = installFrame(this, std::move(params));

    addPageShortcut(this, QKeySequence(Qt::Key_F5), [this] { launchDetached(pullToRefresh()); });

    // Draws the loading state, as there are no figures yet and m_loading starts true. The three
    // tasks below are independent; each calls rebuild() when its own data arrives, so their order
    // of completion does not matter for the layout.
    rebuild();
    launchDetached(loadCachedThenFetch());
    launchDetached(refreshWorkspaceState());
    launchDetached(loadLocalAccountSecurityState());
    // The connection ends with the screen, so a broadcast after closing reaches nothing.
    connect(&DataChangedBroadcast::instance(), &DataChangedBroadcast::dataChanged, this,
            [this] { launchDetached(load(false)); });
}

DashboardPage::~DashboardPage() = default;

DashboardPage::State DashboardPage::state() const
{
    // Figures win over the loading flag: with m_dashboard set and m_loading true the state is
    // still showing. A reload therefore leaves the current figures on screen, and the loading view
    // appears only when there is nothing to show.
    if (m_dashboard)
        return State::showing;
    return m_loading ? State::loading : State::empty;
}

// Creates the permanent widgets and the empty slots. The order in which they are added to the
// column is their order on screen, so a new section needs its slot at the right place here and its
// content in rebuild().
QWidget* DashboardPage::buildBody()
{
    auto* background = new TintedBackground;
    background->setObjectName(QStringLiteral("dashboardBody"));
    auto* outer = new QVBoxLayout(background);
    outer->setContentsMargins(0, 0, 0, 0);

    const auto [scroll, columnWidget] = centredScrollColumn(QStringLiteral("dashboardScroll"),
                                                            QStringLiteral("dashboardContent"), kDashboardMaxWidth, background);
    // Without this the scroll area's viewport and content would paint their own background over
    // the tint.
    scroll->setStyleSheet(QStringLiteral("#dashboardScroll, #dashboardScroll > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);

    auto* column = columnLayout(columnWidget, {16, 14, 16, 0}, 14);

    // Lives outside the slots, so a rebuild() in the middle of a refresh does not remove it. Its
    // visibility belongs to pullToRefresh() alone.
    m_refreshIndicator = new CircularProgress(22, 2.4, columnWidget);
    m_refreshIndicator->setObjectName(QStringLiteral("refreshIndicator"));
    m_refreshIndicator->setColor(ThemeColors::primary(this));
    m_refreshIndicator->hide();
    column->addWidget(m_refreshIndicator, 0, Qt::AlignHCenter);

    m_dateSlot = new QVBoxLayout;
    column->addLayout(m_dateSlot);
    m_emailSlot = new QVBoxLayout;
    column->addLayout(m_emailSlot);
    // Built once and never touched by rebuild(); it is given the shared sync status object rather
    // than values copied from this page.
    auto* syncBanner = new DashboardSyncBanner(AppGlobals::syncStatus(), columnWidget);
    column->addWidget(syncBanner);
    m_panelSlot = new QVBoxLayout;
    column->addLayout(m_panelSlot);
    m_stateSlot = new QVBoxLayout;
    m_stateSlot->setSpacing(14);
    column->addLayout(m_stateSlot);
    column->addSpacing(kBottomSpace);
    // Takes up the spare height when the content is shorter than the window, so the sections stay
    // at the top instead of spreading out.
    column->addStretch(1);
    // A child of the background and not of the column, so it stays in place while the content
    // scrolls under it.
    m_floatingButton = new DashboardFloatingButton(background);
    m_floatingButton->hide();
    return background;
}

// Empties and refills every slot from the members, whatever changed. Do not keep pointers to
// widgets placed in a slot: the next call replaces them. It must run again after a change to any
// member it reads, or the screen stays on the old values.
void DashboardPage::rebuild()
{
    clearLayout(m_dateSlot);
    m_dateSlot->addWidget(DashboardSections::datePill(Clock::instance().now().toLocalTime().date(), this));

    clearLayout(m_emailSlot);
    if (DashboardEmailBanner::isWanted(m_localAccount)) {
        // The banner's callbacks hold a QPointer, which turns null when the page is destroyed, so
        // a late call does nothing instead of using a dead page.
        QPointer<DashboardPage> self(this);
        m_emailSlot->addWidget(new DashboardEmailBanner(
            *m_localAccount, m_provisioningStatus,
            [self] {
                if (self != nullptr)
                    launchDetached(self->resendVerification());
            },
            [self] {
                if (self != nullptr)
                    launchDetached(self->confirmVerified());
            },
            this));
    }

    clearLayout(m_panelSlot);
    QPointer<DashboardPage> self(this);
    // Turns a member coroutine into a plain callback: run(&DashboardPage::_exitSandbox) gives a
    // function that checks the page, calls _exitSandbox() on it and launches the task detached.
    // Errors thrown by the action thus do not come back to the panel.
    const auto run = [self](QCoro::Task<> (DashboardPage::*action)()) {
        return [self, action] {
            if (self != nullptr)
                launchDetached((self->*action)());
        };
    };
    DashboardWorkspacePanel::Actions actions;
    actions.goReal = [self] {
        if (self != nullptr)
            self->_openIntegratedPage(QStringLiteral("Passer au reel"), QStringLiteral("go-real"));
    };
    actions.resetSandbox = run(&DashboardPage::_resetSandbox);
    actions.exitSandbox = run(&DashboardPage::_exitSandbox);
    actions.chooseSandbox = run(&DashboardPage::_chooseAndStartSandbox);
    actions.realData = [self] {
        if (self != nullptr)
            DashboardNavigation::pushScreen(self, QStringLiteral("produits"), self->m_isOnline);
    };
    actions.chooseSector = run(&DashboardPage::_chooseRealSector);
    actions.guide = [self] {
        if (self != nullptr)
            self->_openIntegratedPage(QStringLiteral("Guide TiraVend"), QStringLiteral("guides"));
    };
    actions.account = [self] {
        if (self != nullptr)
            self->_openIntegratedPage(QStringLiteral("Compte et synchronisation"), QStringLiteral("account-status"));
    };
    // m_realWorkspace is empty until a first read has succeeded, so the choice has to cope with
    // unknown counts; the loading flag is passed along with it. A null panel leaves the slot
    // empty.
    const DashboardWorkspacePanel::Kind kind = DashboardWorkspacePanel::choose(m_sandboxActive, m_realWorkspace, m_loading);
    if (QWidget* panel = DashboardWorkspacePanel::build(kind, m_realWorkspace, actions, this))
        m_panelSlot->addWidget(panel);

    // The assistant button shows only with the figures.
    m_floatingButton->setVisible(m_dashboard.has_value());
    clearLayout(m_stateSlot);
    // The loading and empty cases return, so the code after the switch runs only in the showing
    // state. That is what makes the unchecked access to m_dashboard below valid.
    switch (state()) {
    case State::loading:
        m_stateSlot->addWidget(loadingView());
        return;
    case State::empty:
        m_stateSlot->addWidget(emptyView());
        return;
    case State::showing:
        break;
    }
    const Json& kpis = m_dashboard->kpis;
    // Read at each rebuild, so a changed currency appears with the next redraw and is the same in
    // all the sections of one pass.
    const QString currency = SettingsService::instance().currency();
    m_stateSlot->addWidget(DashboardQuickActions::build(m_isOnline, this));
    m_stateSlot->addWidget(DashboardSections::kpiGrid(kpis, currency, this));
    m_stateSlot->addWidget(DashboardSections::insightsPanel(kpis, this));
    m_stateSlot->addWidget(DashboardChartCards::revenueCard(kpis, currency, this));
    m_stateSlot->addWidget(DashboardChartCards::paymentSplitCard(kpis, this));
    m_stateSlot->addWidget(DashboardSections::recentSalesPanel(kpis, currency, [this] { openSales(); }, this));

    auto* modules = DashboardCard::panelTitle(QStringLiteral("Modules"), QStringLiteral("Acces direct aux espaces de gestion"), this);
    modules->setObjectName(QStringLiteral("modulesLabel"));
    m_stateSlot->addWidget(modules);
    m_stateSlot->addWidget(new DashboardModuleGrid(kpis, currency, m_isOnline, this));
    if (QWidget* pending = DashboardSections::pendingPanel(kpis, this))
        m_stateSlot->addWidget(pending);
}

// The large spinner that stands in for the sections when there are no figures; the small one of
// pullToRefresh() is separate and can show above existing figures.
QWidget* DashboardPage::loadingView()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("dashboardLoading"));
    box->setMinimumHeight(220);
    auto* row = new QHBoxLayout(box);
    auto* spinner = new CircularProgress(36, 3.2, box);
    spinner->setColor(ThemeColors::primary(this));
    row->addWidget(spinner, 0, Qt::AlignCenter);
    return box;
}

QWidget* DashboardPage::emptyView()
{
    auto* holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("emptyDashboard"));
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 24, 0, 0);
    auto* card = new DashboardCard(24, holder);
    card->setMaximumWidth(420);
    const QColor ink = ThemeColors::onSurface(this);
    card->content()->setSpacing(10);
    card->content()->addWidget(iconLabel(lineIcon(LineIcon::dashboardGrid), 40, ThemeColors::primary(this), card), 0,
                               Qt::AlignHCenter);
    auto* title = plainLabel(QStringLiteral("Tableau de bord indisponible"), 18, QFont::Bold, ink, card);
    title->setObjectName(QStringLiteral("emptyDashboardTitle"));
    title->setAlignment(Qt::AlignCenter);
    card->content()->addWidget(title);
    auto* text = plainLabel(QStringLiteral("Impossible de charger les chiffres pour le moment. Vous pouvez reessayer sans "
                                           "perdre vos donnees locales."),
                            13, QFont::Normal, ThemeColors::withOpacity(ink, 0.65), card);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    card->content()->addWidget(text);
    auto* retry = new AppButton(QStringLiteral("Reessayer"), card);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setIcon(lineIcon(LineIcon::refresh, ThemeColors::onPrimary(this)));
    QPointer<DashboardPage> self(this);
    // load(true) redraws at once and so clears the slot that holds this button. The captured
    // pointer is read only before the first suspension and nothing of the view is used afterwards.
    retry->setAsyncAction([self]() -> QCoro::Task<> {
        if (self != nullptr)
            co_await self->load(true);
    });
    DashboardCard::runOnEnter(retry);
    card->content()->addSpacing(6);
    card->content()->addWidget(retry, 0, Qt::AlignHCenter);
    // Equal stretches on both sides keep the card centred once it reaches its maximum width.
    centre->addStretch(1);
    centre->addWidget(card, 1);
    centre->addStretch(1);
    return holder;
}

// Returns true only when the stored text was a JSON object that converted to figures. On each
// failure path the members keep their values, so the caller can go on to the fetch without
// cleaning up.
bool DashboardPage::showCachedFigures()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(DashboardService::kCacheKey);
    if (!text)
        return false;
    const Json parsed = parseJsonLenient(text->toStdString());
    if (parsed.is_discarded() || !parsed.is_object())
        return false;
    try {
        // Valid JSON can still have the wrong shape and make the conversion throw. The assignment
        // comes after the conversion, so a throw there leaves m_dashboard as it was.
        m_dashboard = Dashboard::fromJson(parsed);
    } catch (const std::exception&) {
        // An unreadable cache is no figure: the fetch decides.
        return false;
    }
    // Cleared although the fetch has yet to run: with cached figures the page counts as loaded,
    // and the working-mode panel is chosen accordingly.
    m_loading = false;
    return true;
}

QCoro::Task<> DashboardPage::loadCachedThenFetch()
{
    m_loading = true;
    // The result is not needed: on a miss m_loading is still true, so the rebuild() below draws
    // the loading view, and on a hit it draws the figures.
    showCachedFigures();
    rebuild();
    // The first load keeps the cached figures when the fetch gives nothing.
    co_await fetchAndShow(true);
}

// Uses no member after the await, which is why it needs no QPointer of its own; fetchAndShow()
// does the check.
QCoro::Task<> DashboardPage::load(bool showSpinner)
{
    if (showSpinner) {
        m_loading = true;
        rebuild();
    }
    // A reload without figures shows the empty state rather than stale ones.
    co_await fetchAndShow(false);
}

QCoro::Task<> DashboardPage::fetchAndShow(bool keepShownWhenNone)
{
    QPointer<DashboardPage> self(this);
    // The functions are copied into the coroutine's frame because the page, and m_sources with it,
    // may be destroyed during an await. A running lambda coroutine also needs its function object
    // to stay alive.
    const auto fetch = m_sources.fetchDashboard;
    const auto workspace = m_sources.workspaceStatus;
    const auto sandbox = m_sources.sandboxStatus;
    // The results go into locals and reach the members only after all three awaits have succeeded.
    // If the last one throws, the figures already fetched are dropped too, so the page never mixes
    // new figures with an old demo flag.
    try {
        std::optional<Dashboard> fetched = co_await fetch();
        const RealWorkspaceStatus counts = co_await workspace();
        const SandboxStatus demo = co_await sandbox();
        if (self == nullptr)
            co_return;
        // An empty result and an exception differ. With cached figures shown, an empty result
        // keeps them on the first load (true) but clears them on a reload (false), giving the
        // empty state; an exception skips this line and keeps them in both cases.
        if (fetched || !keepShownWhenNone)
            m_dashboard = std::move(fetched);
        m_realWorkspace = counts;
        m_sandboxActive = demo.active;
    } catch (const std::exception&) {
        // Nothing to show but the figures already there.
        if (self == nullptr)
            co_return;
    }
    // Reached after success and after a caught exception alike, so a failed load also leaves the
    // loading state and emits the signal.
    m_loading = false;
    rebuild();
    emit loadFinished();
}

QCoro::Task<> DashboardPage::pullToRefresh()
{
    QPointer<DashboardPage> self(this);
    // A count and not a flag, since F5 can be pressed during a refresh. With two running, the
    // first to end takes it from 2 to 1 and the indicator stays; the second takes it to 0 and
    // hides it.
    ++m_refreshes;
    m_refreshIndicator->show();
    co_await load(false);
    if (self == nullptr)
        co_return;
    if (--m_refreshes == 0)
        m_refreshIndicator->hide();
}

// Reads the counts and the demo flag without waiting for the figures, so the panel can be right
// before they arrive. fetchAndShow() writes the same two members, and the later writer wins. An
// exception here leaves both unchanged and skips the redraw.
QCoro::Task<> DashboardPage::refreshWorkspaceState()
{
    QPointer<DashboardPage> self(this);
    const auto workspace = m_sources.workspaceStatus;
    const auto sandbox = m_sources.sandboxStatus;
    const RealWorkspaceStatus counts = co_await workspace();
    const SandboxStatus demo = co_await sandbox();
    if (self == nullptr)
        co_return;
    m_realWorkspace = counts;
    m_sandboxActive = demo.active;
    // The working-mode panel follows the counts and the demo flag.
    rebuild();
}

QCoro::Task<> DashboardPage::loadLocalAccountSecurityState()
{
    QPointer<DashboardPage> self(this);
    const auto account = m_sources.localAccount;
    try {
        const LocalAccountState state = co_await account();
        // Read after the await, so the status is the one stored once the account is known. An
        // absent key becomes an empty string. No member is used yet, so the page check can follow.
        const QString status = PreferencesStore::instance().getString(kProvisioningStatusKey).value_or(QString());
        if (self == nullptr)
            co_return;
        m_localAccount = state;
        m_provisioningStatus = status;
        rebuild();
        emit accountRefreshed();
    } catch (const std::exception&) {
        // The banner keeps its previous state.
    }
}

// The order matters: flush first, then read the account again so that the banner reflects the
// outcome, then tell the user. loadLocalAccountSecurityState() swallows its own standard
// exceptions, so the message still appears when only that second read fails.
QCoro::Task<> DashboardPage::resendVerification()
{
    QPointer<DashboardPage> self(this);
    const auto flush = m_sources.flushPendingProvisioning;
    // A failure here escapes to the detached-task log and stops the sequence.
    co_await flush();
    if (self == nullptr)
        co_return;
    co_await loadLocalAccountSecurityState();
    if (self == nullptr)
        co_return;
    showSnack(QString::fromLatin1(kResendMessage));
}

// Shows no message: the result is seen in the redrawn banner, which goes away if it is no longer
// wanted. When the refresh throws, the account is not read again.
QCoro::Task<> DashboardPage::confirmVerified()
{
    QPointer<DashboardPage> self(this);
    const auto refresh = m_sources.refreshVerificationStatus;
    co_await refresh();
    if (self == nullptr)
        co_return;
    co_await loadLocalAccountSecurityState();
}

// Asks the registry before building, so an unregistered key is passed over silently, without the
// log entry that DashboardNavigation would write. The screen is pushed without a page frame.
void DashboardPage::openSales()
{
    const QString key = QStringLiteral("factures");
    NavigationStack* stack = NavigationStack::of(this);
    // The sales list opens once it exists.
    if (stack == nullptr || !RouteKeyRegistry::instance().contains(key))
        return;
    launchDetached(stack->push(RouteKeyRegistry::instance().build(key, {m_isOnline, {}}), key));
}

void DashboardPage::showSnack(const QString& text)
{
    FeedbackCardOptions options;
    options.duration = std::chrono::milliseconds(4000);
    AppFeedbackService::instance().showToast(this, text, FeedbackType::info, options);
}

void DashboardPage::_openIntegratedPage(const QString& title, const QString& routeKey)
{
    // Not awaited: the dashboard does not reload when the page closes.
    DashboardNavigation::openIntegratedPage(this, title, routeKey, m_isOnline);
}

// Reloads only when the choice screen reports a started demo; backing out costs no fetch. The page
// may have been closed during the wait, hence the second condition.
QCoro::Task<> DashboardPage::_chooseAndStartSandbox()
{
    QPointer<DashboardPage> self(this);
    const bool started = co_await DashboardNavigation::chooseSandbox(this);
    if (started && self != nullptr)
        co_await load(false);
}

QCoro::Task<> DashboardPage::_chooseRealSector()
{
    QPointer<DashboardPage> self(this);
    const std::optional<SandboxActivityTemplate> chosen = co_await DashboardSectorSheet::choose(this);
    // No choice was made, so nothing is stored and no message appears.
    if (!chosen)
        co_return;
    // Storing the choice does not need the page, so it happens even if the page closed while the
    // sheet was open; only the confirmation depends on it.
    if (!DashboardSectorSheet::remember(*chosen)) {
        logSwallowedFailure("DASHBOARD_SECTOR_WRITE_FAILED", chosen->code.toUtf8().constData());
        co_return;
    }
    // No demo data and no reload: the choice only adapts guides and onboarding.
    if (self != nullptr)
        showSnack(DashboardSectorSheet::confirmation(chosen->label));
}

QCoro::Task<> DashboardPage::_resetSandbox()
{
    QPointer<DashboardPage> self(this);
    const auto reset = m_sources.resetSandbox;
    // A failure stops here and reaches the detached-task log: no snack, no reload.
    co_await reset();
    if (self == nullptr)
        co_return;
    showSnack(QString::fromLatin1(kResetMessage));
    // The message comes first because the reload can take time; the old figures stay visible until
    // it ends.
    co_await load(false);
}

QCoro::Task<> DashboardPage::_exitSandbox()
{
    QPointer<DashboardPage> self(this);
    const auto exit = m_sources.exitSandbox;
    co_await exit();
    if (self == nullptr)
        co_return;
    showSnack(QString::fromLatin1(kExitMessage));
    // The exit does not change m_sandboxActive itself. This reload reads the status again, and the
    // panel leaves its demo form only if that read says so.
    co_await load(false);
}
