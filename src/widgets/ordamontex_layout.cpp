/*
 * Frames a screen's body with banners, a top bar, a header menu or drawer, and a footer, and turns
 * the choices made there into navigation. The body area is built once; `rebuildChrome` replaces
 * the bars around it when the route, the online state or the width class changes, and at each
 * show. Menu choices run through `onSelect`, which may step back before it opens the target found
 * in the route table. Back keys and the mouse's back button go to the navigation stack, and the
 * handler registered in `showEvent` leads to `handleBack`, which closes an open sheet or drawer
 * before a page.
 */
#include "widgets/ordamontex_layout.h"

#include "core/logging/best_effort.h"
#include "core/utils/async_task.h"
#include "services/sandbox_service.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/theme_colors.h"
#include "ui/trc_navigation_guard.h"
#include "widgets/confirm_dialog.h"
#include "widgets/desktop_header_menu.h"
#include "widgets/frameless_scroll.h"
#include "widgets/sandbox_banner.h"
#include "widgets/session_expired_banner.h"
#include "widgets/sidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Both a registry key, for `footerHome`, and the entry the header menu highlights when no route is
// selected.
const QString kDashboard = QStringLiteral("dashboard");

// One entry of the quick menu sheet. Its key goes to `onSelect`, so it must be a route key of
// `routeEntries` to open anything.
struct QuickTile {
    QString key;
    LineIcon icon;
    QString label;
};

const QList<QuickTile>& quickTiles()
{
    static const QList<QuickTile> tiles = {
        {QStringLiteral("dashboard"), LineIcon::house, QStringLiteral("Accueil")},
        {QStringLiteral("pos"), LineIcon::pointOfSale, QStringLiteral("Vente")},
        {QStringLiteral("produits"), LineIcon::box, QStringLiteral("Produits")},
        {QStringLiteral("stocks"), LineIcon::warehouse, QStringLiteral("Stock")},
        {QStringLiteral("sandbox"), LineIcon::flask, QStringLiteral("Demonstration")},
        {QStringLiteral("guides"), LineIcon::book, QStringLiteral("Guide")},
        {QStringLiteral("support"), LineIcon::headset, QStringLiteral("Assistance")},
    };
    return tiles;
}

// A page built from the screen registered under `screenKey`; nullptr when none is.
TrcNavigationGuard::PageBuilder screenBuilder(const QString& screenKey, bool isOnline)
{
    // The key and the online flag are captured by value, so the builder can run after the caller
    // has ended. The page gets the flag as it was when the builder was made.
    return [screenKey, isOnline] { return RouteKeyRegistry::instance().build(screenKey, {isOnline}); };
}

} // namespace

OrdamontexLayout::OrdamontexLayout(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_selectedRoute(m_params.activeRoute)
{
    setObjectName(QStringLiteral("ordamontexLayout"));
    // A QWidget subclass paints its style sheet background only with this attribute. The selector
    // by object name keeps that background from spreading to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ordamontexLayout { background: %1; }").arg(palette().color(QPalette::Window).name()));

    m_column = columnLayout(this, {0, 0, 0, 0}, 0);

    m_bodyArea = new QWidget(this);
    m_bodyArea->setObjectName(QStringLiteral("frameBodyArea"));
    auto* bodyColumn = columnLayout(m_bodyArea, {0, 0, 0, 0}, 0);
    if (m_params.showChrome) {
        // The slot follows demo mode for as long as the frame lives.
        m_bannerSlot = new SandboxBanner(m_bodyArea);
        // The current value is applied first because the connection only covers later changes.
        // With the banner as receiver, the connection ends when the banner is destroyed.
        BoolNotifier& demo = SandboxService::instance().activeNotifier();
        m_bannerSlot->setVisible(demo.value());
        connect(&demo, &BoolNotifier::changed, m_bannerSlot, &QWidget::setVisible);
        bodyColumn->addWidget(m_bannerSlot);
        // On every framed screen: a refused session must not leave sales piling up unseen.
        auto* expired = new SessionExpiredBanner(m_bodyArea);
        auto* expiredRow = new QHBoxLayout;
        expiredRow->setContentsMargins(12, 8, 12, 0);
        expiredRow->addWidget(expired);
        bodyColumn->addLayout(expiredRow);
    }
    if (m_params.body != nullptr)
        bodyColumn->addWidget(m_params.body, 1);
    else
        bodyColumn->addStretch(1);

    // Both keys lead to the same `backRequest` as the header menu's return entry and the mouse's
    // back button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    auto* altLeft = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    for (QShortcut* shortcut : {escape, altLeft}) {
        // Only the shown page's frame answers: shortcuts of hidden widgets stay inactive.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &OrdamontexLayout::backRequest);
    }

    // Must come before `rebuildChrome`, which reads `m_wide` to decide on the header menu. A frame
    // without a parent is its own window here, so this first answer can change later;
    // `resizeEvent` compares again.
    m_wide = windowIsWide();
    rebuildChrome();

    // Captures nothing, so the load depends neither on this frame nor on the lambda object, and it
    // can finish after the frame has closed.
    std::function<QCoro::Task<>()> loadDemoFlag = []() -> QCoro::Task<> {
        co_await SandboxService::instance().loadState();
    };
    launchDetached(runBestEffortAsync("FRAME_DEMO_FLAG_LOAD_FAILED", std::move(loadDemoFlag)));
}

OrdamontexLayout::~OrdamontexLayout() = default;

// Maps a route key to the way it opens, the registry key of its screen and, for integrated
// entries, the title of the frame put around it. The list is static, so the iterators `onSelect`
// takes from separate calls belong to the same list.
const QList<OrdamontexLayout::RouteEntry>& OrdamontexLayout::routeEntries()
{
    static const QList<RouteEntry> entries = {
        {QStringLiteral("welcome"), Opening::replaceByWelcome, {}, {}},
        {QStringLiteral("dashboard"), Opening::push, QStringLiteral("dashboard"), {}},
        {QStringLiteral("produits"), Opening::push, QStringLiteral("produits"), {}},
        {QStringLiteral("pos"), Opening::push, QStringLiteral("pos"), {}},
        {QStringLiteral("clients"), Opening::push, QStringLiteral("clients"), {}},
        {QStringLiteral("caisses"), Opening::push, QStringLiteral("caisses"), {}},
        {QStringLiteral("mouvements-caisse"), Opening::push, QStringLiteral("mouvements-caisse"), {}},
        {QStringLiteral("depense-categories"), Opening::push, QStringLiteral("depense-categories"), {}},
        {QStringLiteral("depenses"), Opening::push, QStringLiteral("depenses"), {}},
        {QStringLiteral("rapports-operations"), Opening::push, QStringLiteral("rapports-operations"), {}},
        {QStringLiteral("factures"), Opening::push, QStringLiteral("factures"), {}},
        {QStringLiteral("stocks"), Opening::push, QStringLiteral("stocks"), {}},
        {QStringLiteral("settings"), Opening::push, QStringLiteral("settings"), {}},
        // One guide screen under both keys.
        {QStringLiteral("guide"), Opening::push, QStringLiteral("guides"), {}},
        {QStringLiteral("guides"), Opening::push, QStringLiteral("guides"), {}},
        {QStringLiteral("sandbox"), Opening::integrated, QStringLiteral("sandbox"), QStringLiteral("Mode demonstration")},
        {QStringLiteral("go-real"), Opening::integrated, QStringLiteral("go-real"), QStringLiteral("Passer au reel")},
        {QStringLiteral("backup-restore"), Opening::integrated, QStringLiteral("backup-restore"), QStringLiteral("Sauvegarde")},
        {QStringLiteral("support"), Opening::integrated, QStringLiteral("support"), QStringLiteral("Assistance")},
        {QStringLiteral("account-status"), Opening::integrated, QStringLiteral("account-status"),
         QStringLiteral("Compte et synchronisation")},
    };
    return entries;
}

// Measures the whole window and not the frame. A width of exactly `kWideWidth` already counts as
// wide.
bool OrdamontexLayout::windowIsWide() const
{
    return window()->width() >= kWideWidth;
}

// The drawer stands in for the header menu: `rebuildChrome` builds the menu under the same two
// flags, but when `m_wide` is true. A frame thus offers one or the other, never both.
bool OrdamontexLayout::hasDrawer() const
{
    return m_params.showNavigation && m_params.showChrome && !m_wide;
}

TopBar::LogoutCallback OrdamontexLayout::logoutForTopBar()
{
    if (m_params.onLogout)
        return m_params.onLogout;
    // Without a logout of the screen's own, the confirmed exit of the sidebar.
    QPointer<OrdamontexLayout> self(this);
    // The callback is handed to the top bar, so it holds a guarded pointer and does nothing once
    // the frame is gone.
    return [self]() -> QCoro::Task<> {
        if (self != nullptr)
            co_await Sidebar::confirmLogout(self);
    };
}

// The bars receive the flag when they are built, so a change means building them again, and an
// unchanged value returns early to spare that work. The body already on screen is not told.
void OrdamontexLayout::setOnline(bool isOnline)
{
    if (m_params.isOnline == isOnline)
        return;
    m_params.isOnline = isOnline;
    rebuildChrome();
}

// Replaces the bars around the body and leaves the body itself alone, so the screen inside keeps
// its state. The order in the column is top bar, header menu, body, footer, and each step below
// counts on the earlier ones for its index.
void OrdamontexLayout::rebuildChrome()
{
    // Takes the old bar out at once but deletes it later, because the call can come from that
    // bar's own signal, as when a header menu choice reaches `onSelect`. A null `fresh` only
    // removes.
    const auto replace = [this](QWidget*& slot, QWidget* fresh, int index) {
        if (slot != nullptr) {
            m_column->removeWidget(slot);
            slot->hide();
            slot->deleteLater();
        }
        slot = fresh;
        if (fresh != nullptr)
            m_column->insertWidget(index, fresh, fresh == m_bodyArea ? 1 : 0);
    };
    // True on the first pass only; the body then stays in the column and the bars are inserted
    // around it.
    if (m_column->indexOf(m_bodyArea) < 0)
        m_column->addWidget(m_bodyArea, 1);

    QWidget* topBar = m_topBar;
    if (m_params.showTopBar) {
        // The optional action is requested again for each new bar instead of being carried over
        // from the old one.
        auto* fresh = new TopBar(
            TopBar::Params{
                m_params.title,
                m_params.topBarAction ? m_params.topBarAction() : nullptr,
                logoutForTopBar(),
                [this] { openGuarded(ShellScreenKeys::notifications); },
                [this] { openGuarded(ShellScreenKeys::profile); },
                m_params.isOnline},
            this);
        replace(topBar, fresh, 0);
        // `replace` wrote to the local copy only; without this line the member would still name
        // the bar due for deletion.
        m_topBar = fresh;
    }

    QWidget* header = m_headerMenu;
    DesktopHeaderMenu* freshHeader = nullptr;
    if (m_params.showNavigation && m_params.showChrome && m_wide) {
        // Whether a page can be left is read once, when the menu is built, so the menu has to be
        // rebuilt to follow the stack. Outside a stack it counts as nothing to leave.
        NavigationStack* stack = NavigationStack::of(this);
        freshHeader = new DesktopHeaderMenu(
            DesktopHeaderMenu::Params{m_selectedRoute.value_or(kDashboard), m_params.isOnline,
                                      stack != nullptr && stack->canPop(), [this] { backRequest(); },
                                      [this](const QString& key) { launchDetached(onSelect(key)); }},
            this);
    }
    // Index 1 puts the menu under the top bar, and 0 puts it first when there is no bar. On a
    // narrow window `freshHeader` is null, so the old menu just goes.
    replace(header, freshHeader, m_topBar != nullptr ? 1 : 0);
    m_headerMenu = freshHeader;

    QWidget* footer = m_footer;
    QWidget* freshFooter = m_params.showFooter && m_params.showChrome ? buildFooter() : nullptr;
    // With both bars the body is at 2 and the footer goes to 3; with the top bar alone they are at
    // 1 and 2. The old footer sits after the body, so removing it does not shift this index.
    replace(footer, freshFooter, m_column->indexOf(m_bodyArea) + 1);
    m_footer = freshFooter;
    // The body keeps clear of the system's insets where no bar covers them: nothing to do on a desktop.
}

// Builds a new footer at each call, because the highlighted button is settled when it is made. The
// fourth button's key, "menu", is no route of the table: it opens the drawer or the sheet instead
// of a screen.
QWidget* OrdamontexLayout::buildFooter()
{
    auto* outer = new QWidget(this);
    outer->setObjectName(QStringLiteral("frameFooter"));
    auto* margin = new QHBoxLayout(outer);
    margin->setContentsMargins(10, 4, 10, 8);
    auto* card = new QWidget(outer);
    card->setObjectName(QStringLiteral("footerCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#footerCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                            .arg(ThemeColors::card(this).name(), ThemeColors::divider(this).name()));
    auto* row = rowLayout(card, {6, 5, 6, 5}, 6);
    // The four buttons have the same stretch, so they share the card's width.
    row->addWidget(footerButton(QStringLiteral("dashboard"), LineIcon::house, QStringLiteral("Accueil"), [this] { footerHome(); }), 1);
    row->addWidget(footerButton(QStringLiteral("produits"), LineIcon::cart, QStringLiteral("Panier"),
                                [this] { openGuarded(QStringLiteral("produits")); }),
                   1);
    row->addWidget(footerButton(QStringLiteral("factures"), LineIcon::longReceipt, QStringLiteral("Ventes"),
                                [this] { openGuarded(QStringLiteral("factures")); }),
                   1);
    row->addWidget(footerButton(QStringLiteral("menu"), LineIcon::menu, QStringLiteral("Menu"), [this] { openFooterMenu(); }), 1);
    margin->addWidget(card);
    return outer;
}

QWidget* OrdamontexLayout::footerButton(const QString& key, LineIcon icon, const QString& label, std::function<void()> action)
{
    // Ignores case. Without a selected route the comparison is with an empty string, so no button
    // is lit.
    const bool active = m_selectedRoute.value_or(QString()).compare(key, Qt::CaseInsensitive) == 0;
    const QColor primary = ThemeColors::primary(this);
    // `darker(140)` divides the colour's brightness by 1.4, which sets the active button's text
    // and icon apart from the others.
    const QColor foreground = active ? primary.darker(140) : primary;
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("footer_") + key);
    button->setProperty("active", active);
    button->setText(label);
    button->setIcon(lineIcon(icon, foreground));
    button->setIconSize({20, 20});
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // The tint is written as HexArgb because the default colour name drops the alpha, which would
    // turn the 16 % tint into the full primary colour.
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: %2; font-weight: %3; border: none; "
                                         "border-radius: 12px; padding: 4px 2px; font-size: 11px; }")
                              .arg(active ? ThemeColors::withOpacity(primary, 0.16).name(QColor::HexArgb) : QStringLiteral("transparent"),
                                   foreground.name(), active ? QStringLiteral("700") : QStringLiteral("500")));
    // The actions capture the frame, so the frame is also the connection's context: the link ends
    // with it.
    connect(button, &QToolButton::clicked, this, std::move(action));
    return button;
}

void OrdamontexLayout::footerHome()
{
    // At once, without the guard or a back step: "Accueil" always answers.
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr || !RouteKeyRegistry::instance().contains(kDashboard))
        return;
    // The page is built here, before the call, whereas `openGuarded` hands the guard a builder.
    launchDetached(stack->pushReplacement(RouteKeyRegistry::instance().build(kDashboard, {m_params.isOnline}), kDashboard));
}

// Serves the top bar and the footer. Unlike `onSelect`, it opens the screen over the current page
// without a back step and leaves `m_selectedRoute` as it is.
void OrdamontexLayout::openGuarded(const QString& screenKey)
{
    // A screen not registered yet opens nothing.
    if (!RouteKeyRegistry::instance().contains(screenKey))
        return;
    launchDetached(TrcNavigationGuard::instance().safePush(this, screenBuilder(screenKey, m_params.isOnline), screenKey));
}

// Runs a menu choice from the header, the drawer or the sheet: highlight, step back, look up,
// open. The key is taken by value because the coroutine still needs it after the wait, when a
// caller's reference may be dead. A key missing from the table changes the highlight and may step
// back, but opens nothing.
QCoro::Task<> OrdamontexLayout::onSelect(QString routeKey)
{
    m_selectedRoute = routeKey;
    rebuildChrome();

    // What the opening needs, kept before the back step may close this frame.
    QPointer<NavigationStack> stack = NavigationStack::of(this);
    const bool isOnline = m_params.isOnline;
    const TopBar::LogoutCallback onLogout = m_params.onLogout;
    if (stack == nullptr)
        co_return;

    // Step back only when something can be left: on the bottom page a menu
    // choice must not ask whether to quit.
    if (isDrawerOpen() || isSheetOpen() || stack->canPop())
        co_await TrcNavigationGuard::instance().safeMaybePop(stack);
    // The wait may have destroyed the frame, so from here on the code uses only locals and static
    // data, no members. The guarded pointer tells whether the stack itself is still there.
    if (stack == nullptr)
        co_return;

    const auto entry = std::find_if(routeEntries().begin(), routeEntries().end(),
                                    [&routeKey](const RouteEntry& candidate) { return candidate.routeKey == routeKey; });
    if (entry == routeEntries().end())
        co_return;
    TrcNavigationGuard& guard = TrcNavigationGuard::instance();
    switch (entry->opening) {
    case Opening::replaceByWelcome:
        launchDetached(guard.safePushReplacementNamed(stack));
        break;
    case Opening::push:
        // The screen is looked up by `screenKey` but pushed with `routeKey`: choosing "guide"
        // builds the screen registered as "guides" and gives the guard "guide".
        if (RouteKeyRegistry::instance().contains(entry->screenKey))
            launchDetached(guard.safePush(stack, screenBuilder(entry->screenKey, isOnline), routeKey));
        break;
    case Opening::integrated:
        if (RouteKeyRegistry::instance().contains(entry->screenKey)) {
            // Copied for the builder, which is handed to a detached push and may run after this
            // coroutine has ended.
            const QString screenKey = entry->screenKey;
            const QString title = entry->frameTitle;
            // An integrated screen becomes the body of a new frame, which carries over the online
            // flag and the logout of this one. For "support" the new frame is titled "Assistance".
            TrcNavigationGuard::PageBuilder build = [screenKey, title, isOnline, onLogout, routeKey] {
                return new OrdamontexLayout(Params{RouteKeyRegistry::instance().build(screenKey, {isOnline}), title, true, true,
                                                   true, true, isOnline, onLogout, {}, routeKey});
            };
            launchDetached(guard.safePush(stack, std::move(build), routeKey));
        }
        break;
    }
}

// Answers a back request: true lets the page be left, false means the request was dealt with here.
// The sheet comes first, then the drawer, then the page, and the quit question only on the bottom
// page. With the sheet open on a second page, the first back closes the sheet and the next one
// leaves the page.
QCoro::Task<bool> OrdamontexLayout::handleBack()
{
    TrcNavigationGuard::instance().markNavigationIntent();
    if (isSheetOpen()) {
        closeSheet();
        co_return false;
    }
    if (isDrawerOpen()) {
        closeDrawer();
        co_return false;
    }
    NavigationStack* stack = NavigationStack::of(this);
    if (stack != nullptr && stack->canPop())
        co_return true;
    // The frame can disappear while the question is open, so it is checked again before its window
    // is closed.
    QPointer<OrdamontexLayout> self(this);
    const bool quit = co_await ConfirmDialog::ask(this, QStringLiteral("Quitter lapplication"),
                                                  QStringLiteral("Voulez-vous vraiment quitter lapplication ?"),
                                                  QStringLiteral("Annuler"), QStringLiteral("Quitter"));
    if (quit && self != nullptr)
        self->window()->close();
    // False even after a yes: the window is closed as a whole, and no page is to be left.
    co_return false;
}

// Decides nothing itself: the stack receives the request, and the answer comes from `handleBack`.
// Outside a stack it does nothing.
void OrdamontexLayout::backRequest()
{
    if (NavigationStack* stack = NavigationStack::of(this))
        launchDetached(stack->requestBack());
}

void OrdamontexLayout::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (NavigationStack* stack = NavigationStack::of(this)) {
        QPointer<OrdamontexLayout> self(this);
        // Registered at each show, so a frame that is uncovered again puts its handler back. A
        // handler that outlives its frame answers true instead of reaching into it.
        stack->setBackHandler(this, [self]() -> QCoro::Task<bool> {
            if (self == nullptr)
                co_return true;
            co_return co_await self->handleBack();
        });
    }
    // Shown again after the page opened from it closed: the highlight names
    // this page, not the one that was chosen from here.
    m_selectedRoute = m_params.activeRoute;
    // The header's "Retour" reflects the stack as it is now.
    rebuildChrome();
}

// Sees only the presses that the child widgets left unhandled. Buttons other than the back button
// keep their usual handling.
void OrdamontexLayout::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::BackButton) {
        backRequest();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OrdamontexLayout::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool wide = windowIsWide();
    // The bars are rebuilt only when the width crosses `kWideWidth`, not at each step of a drag.
    // `m_wide` is updated first because `rebuildChrome` reads it, and an open drawer is closed
    // because a wide frame has none.
    if (wide != m_wide) {
        m_wide = wide;
        if (wide)
            closeDrawer();
        rebuildChrome();
    }
    layoutOverlays();
}

// The drawer and the sheet lie over the frame outside its column layout, so nothing else sizes
// them. This must run after each resize and after each opening.
void OrdamontexLayout::layoutOverlays()
{
    if (m_drawer != nullptr) {
        m_drawer->setGeometry(rect());
        // A frame narrower than `kDrawerWidth` is filled by the sidebar, which would otherwise be
        // cut off.
        m_drawerSidebar->setGeometry(0, 0, std::min(kDrawerWidth, width()), height());
    }
    if (m_sheet != nullptr) {
        m_sheet->setGeometry(rect());
        // Found by object name, which must stay the same as the one set in `openSheet`, or the
        // panel is never placed.
        if (auto* panel = m_sheet->findChild<QWidget*>(QStringLiteral("quickMenuPanel"))) {
            // Never taller than the frame: the entries scroll inside instead.
            const int panelHeight = std::min(panel->sizeHint().height(), std::max(0, height() - kSheetTopGap));
            // At most 560 wide and centred: a frame of 1000 puts the panel at x = 220, while a
            // frame of 400 gives it the full width at x = 0.
            const int panelWidth = std::min(width(), 560);
            panel->setGeometry((width() - panelWidth) / 2, height() - panelHeight, panelWidth, panelHeight);
        }
    }
}

void OrdamontexLayout::openDrawer()
{
    // Does nothing on a frame that uses the header menu, and keeps a drawer that is already open.
    if (!hasDrawer() || m_drawer != nullptr)
        return;
    TrcNavigationGuard::instance().markNavigationIntent();
    // The dark layer is itself a button, so a click beside the sidebar closes the drawer. The
    // sidebar is its child and is deleted with it.
    auto* scrim = new QToolButton(this);
    scrim->setObjectName(QStringLiteral("drawerScrim"));
    scrim->setStyleSheet(QStringLiteral("#drawerScrim { background: rgba(0, 0, 0, 90); border: none; }"));
    connect(scrim, &QToolButton::clicked, this, &OrdamontexLayout::closeDrawer);
    m_drawer = scrim;
    // A new sidebar at each opening: it reads the account and the version again.
    m_drawerSidebar = new Sidebar(Sidebar::Params{m_selectedRoute, [this](const QString& key) { launchDetached(onSelect(key)); },
                                                  m_params.isOnline},
                                  scrim);
    // Needs both drawer members set, since it uses `m_drawerSidebar` as soon as `m_drawer` is not
    // null.
    layoutOverlays();
    // A child added to a visible parent stays hidden until it is shown; `raise` then puts it above
    // the bars and the body.
    scrim->show();
    scrim->raise();
}

// The members are cleared before the widget goes, so a second call returns early and
// `layoutOverlays` leaves it alone. Deletion is deferred because the call can come from the
// layer's own click.
void OrdamontexLayout::closeDrawer()
{
    if (m_drawer == nullptr)
        return;
    TrcNavigationGuard::instance().markNavigationIntent();
    QWidget* drawer = m_drawer;
    m_drawer = nullptr;
    m_drawerSidebar = nullptr;
    drawer->hide();
    drawer->deleteLater();
}

// A narrow frame with navigation gets the drawer; a wide one, or one without navigation, gets the
// sheet of quick entries.
void OrdamontexLayout::openFooterMenu()
{
    if (hasDrawer())
        openDrawer();
    else
        openSheet();
}

// Builds the sheet anew at each opening: a dark layer that closes on a click, and in it a panel
// with a handle, two lines of text and the scrolling entries. A call while it is open changes
// nothing.
void OrdamontexLayout::openSheet()
{
    if (m_sheet != nullptr)
        return;
    TrcNavigationGuard::instance().markNavigationIntent();
    auto* scrim = new QToolButton(this);
    scrim->setObjectName(QStringLiteral("quickMenuSheet"));
    scrim->setStyleSheet(QStringLiteral("#quickMenuSheet { background: rgba(0, 0, 0, 90); border: none; }"));
    connect(scrim, &QToolButton::clicked, this, &OrdamontexLayout::closeSheet);

    auto* panel = new QWidget(scrim);
    panel->setObjectName(QStringLiteral("quickMenuPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#quickMenuPanel { background: %1; border-top-left-radius: 18px; "
                                        "border-top-right-radius: 18px; }")
                             .arg(ThemeColors::card(this).name()));
    auto* column = columnLayout(panel, {16, 8, 16, 14}, 2);
    auto* handle = new QWidget(panel);
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(ThemeColors::divider(this).name()));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* title = new QLabel(QStringLiteral("Menu TiraVend"), panel);
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700;"));
    auto* subtitle = new QLabel(QStringLiteral("Accedez rapidement aux pages principales."), panel);
    subtitle->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;")
                                .arg(ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6).name(QColor::HexArgb)));
    column->addWidget(title);
    column->addWidget(subtitle);
    column->addSpacing(6);
    auto* tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("quickMenuTiles"));
    auto* tileColumn = columnLayout(tiles, {0, 0, 0, 0}, 2);
    auto* scroll = framelessScroll(nullptr, QStringLiteral("quickMenuScroll"), panel);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Gives the scroll area ownership of `tiles`, which was created without a parent.
    scroll->setWidget(tiles);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow `setWidget`, which switches the background fill on; with both fills off, the
    // panel's own colour shows behind the entries.
    tiles->setAutoFillBackground(false);
    const QColor primary = ThemeColors::primary(this);
    for (const QuickTile& tile : quickTiles()) {
        auto* button = new QToolButton(tiles);
        button->setObjectName(QStringLiteral("quick_") + tile.key);
        button->setText(tile.label + QStringLiteral("   \u203A"));
        button->setIcon(lineIcon(tile.icon, primary));
        button->setIconSize({20, 20});
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 9px 6px; font-weight: 700; border: none; "
                                             "border-radius: 10px; } QToolButton:hover { background: %1; }")
                                  .arg(ThemeColors::withOpacity(primary, 0.08).name(QColor::HexArgb)));
        const QString key = tile.key;
        connect(button, &QToolButton::clicked, this, [this, key] {
            // Closed first, so `onSelect` no longer finds an open sheet and its back step concerns
            // the page. The clicked button belongs to the sheet and survives this call only
            // because the deletion is deferred.
            closeSheet();
            launchDetached(onSelect(key));
        });
        tileColumn->addWidget(button);
    }
    // As tall as its entries when there is room; the panel's height limit makes it scroll.
    scroll->setMinimumHeight(80);
    // With the only stretch in the column, the list takes the height that the handle and the texts
    // leave.
    column->addWidget(scroll, 1);
    // Set before `layoutOverlays`, which skips a null sheet and would leave the panel without its
    // place.
    m_sheet = scrim;
    layoutOverlays();
    scrim->show();
    scrim->raise();
}

// Follows the same order as `closeDrawer`: forget the sheet, hide it, delete it later. This lets
// an entry's click handler close the sheet it belongs to and then go on with its choice.
void OrdamontexLayout::closeSheet()
{
    if (m_sheet == nullptr)
        return;
    TrcNavigationGuard::instance().markNavigationIntent();
    QWidget* sheet = m_sheet;
    m_sheet = nullptr;
    sheet->hide();
    sheet->deleteLater();
}
