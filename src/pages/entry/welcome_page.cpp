/*
 * Shows either the public entry choices or the workspace of a known account, and opens the screens
 * they lead to. Connection, account and window-size changes are stored in members, after which
 * rebuild() creates the whole scroll content anew; setOpening() instead updates the existing
 * resume button. The constructor draws once with the initial state, then launches the network
 * check and the account load, each of which may redraw when it ends. Coroutines here test a
 * guarded pointer after a wait before they touch the page. Screens come from the route registry
 * without a parent, so they are either pushed on the stack or deleted.
 */
#include "pages/entry/welcome_page.h"

#include "core/auth/local_account_service.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/entry/welcome_parts.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/theme_colors.h"
#include "widgets/action_card.h"
#include "widgets/app_button.h"
#include "widgets/enter_key_click.h"
#include "widgets/frameless_scroll.h"
#include "widgets/gradient_backdrop.h"
#include "widgets/line_icons.h"
#include "widgets/ordamontex_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

const QString WelcomePage::kPrimaryReason = QStringLiteral("welcome_resume_primary_local_first");
const QString WelcomePage::kBranchCardReason = QStringLiteral("welcome_branch_card_local_first");
// The order must match the labels and icons in featuredSectors(), which pairs them by index. The
// codes also form the cards' object names.
const QString WelcomePage::kFeaturedSectorCodes[3] = {
    QStringLiteral("boutique_generale"), QStringLiteral("pharmacie"), QStringLiteral("restaurant_snack")};

using namespace WelcomeParts;


WelcomePage::WelcomePage(SessionEntryService& sessions, QWidget* parent)
    : QWidget(parent)
    , m_sessions(sessions)
{
    setObjectName(QStringLiteral("welcomePage"));
    auto* backdrop = new GradientBackdrop;
    backdrop->setObjectName(QStringLiteral("welcomeBackdrop"));
    auto* fill = new QVBoxLayout(backdrop);
    fill->setContentsMargins(0, 0, 0, 0);
    m_scroll = framelessScroll(nullptr, QStringLiteral("welcomeScroll"));
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the scroll area and its content must be transparent for the backdrop to show. The
    // second rule works by name, so rebuild() has to keep calling the content "welcomeContent".
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, #welcomeContent { background: transparent; }"));
    fill->addWidget(m_scroll);

    OrdamontexLayout::Params params;
    params.body = backdrop;
    params.title = QStringLiteral("Bienvenue");
    params.isOnline = true;
    auto* frame = new OrdamontexLayout(std::move(params), this);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(frame);

    // Gives the page content before either task answers. It needs m_scroll, so it cannot move
    // above the scroll area's creation.
    rebuild();
    // Started together; neither waits for the other.
    launchDetached(_checkNetwork());
    launchDetached(_loadSessionState());
}

WelcomePage::~WelcomePage() = default;

// "Salon de Beaute" gives "SD", as words after the second are ignored, and "pharmacie" gives "PH".
// Blank text gives the fallback unchanged, without uppercasing it.
QString WelcomePage::_initials(const QString& text, const QString& fallback)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    QStringList parts;
    for (const QString& part : trimmed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    }
    if (parts.isEmpty())
        return fallback;
    if (parts.size() == 1)
        return parts.first().left(2).toUpper();
    return (parts.at(0).left(1) + parts.at(1).left(1)).toUpper();
}

// Either sign of an account is enough. A stored token alone therefore shows the workspace even
// when no local account could be loaded.
WelcomePage::View WelcomePage::view() const
{
    const bool account = m_accountState && m_accountState->hasAccount;
    return m_hasKnownAccount || account ? View::workspace : View::publicView;
}

// The candidates stand in order of preference: the name in the billing settings, the account's
// business name, then its own name. If none is found, the label comes from connectedUserLabel().
QString WelcomePage::tenantOrUserLabel() const
{
    const QString business = m_accountState ? m_accountState->businessName : QString();
    const QString name = m_accountState ? m_accountState->name : QString();
    const QString found
        = firstPresent({SettingsService::instance().facturation().etablissementNom, business, name});
    return found.isEmpty() ? connectedUserLabel() : found;
}

// Prefers the e-mail, then the session's user id, then the establishment name. The fixed text at
// the end keeps the label from being empty.
QString WelcomePage::connectedUserLabel() const
{
    const QString email = m_accountState ? m_accountState->email : QString();
    const auto& session = SessionManager::currentSession();
    const QString found = firstPresent(
        {email, session ? session->userId : QString(), SettingsService::instance().facturation().etablissementNom});
    return found.isEmpty() ? QStringLiteral("Compte connecte") : found;
}

// A known sector wins whatever the connection; without one, the text depends on m_isOnline.
QString WelcomePage::activityLabel() const
{
    const QString sector = m_accountState ? m_accountState->sectorLabel.trimmed() : QString();
    if (!sector.isEmpty())
        return sector;
    return m_isOnline ? QStringLiteral("Compte connecte") : QStringLiteral("Espace local");
}

QCoro::Task<> WelcomePage::_loadSessionState()
{
    QPointer<WelcomePage> self(this);
    const auto& session = SessionManager::currentSession();
    // Reduced to a plain bool before the wait, because the session behind the reference may change
    // while this coroutine is suspended.
    const bool hasToken = session && !session->token.isEmpty();
    std::optional<LocalAccountState> account;
    try {
        account = co_await LocalAccountService::instance().load();
    } catch (const std::exception& error) {
        // A failed load does not stop the method: account stays empty and the token alone then
        // decides whether an account is known.
        logSwallowedFailure("WELCOME_ACCOUNT_LOAD_FAILED", error.what());
    }
    bool expired = false;
    runBestEffort("WELCOME_SESSION_FLAGS_READ_FAILED", [&expired] {
        const auto& prefs = PreferencesStore::instance();
        const bool statusExpired
            = prefs.getString(QStringLiteral("tiravend_remote_session_status")) == QStringLiteral("expired");
        const std::optional<bool> tokenValid = prefs.getBool(QStringLiteral("tiravend_remote_token_valid"));
        // Either flag is enough to count as expired, but a validity flag that was never stored
        // does not count. This assignment comes last, so a read that throws earlier leaves the
        // value false.
        expired = statusExpired || (tokenValid.has_value() && !*tokenValid);
    });
    // The last wait is behind us, so this one test covers all the member writes that follow.
    if (!self)
        co_return;
    // The state is stored in one go before the rebuild, so no view is drawn from a mix of old and
    // new values.
    m_hasKnownAccount = hasToken || (account && account->hasAccount);
    m_accountState = account;
    m_remoteSessionExpired = expired;
    m_sessionStateLoaded = true;
    rebuild();
}

QCoro::Task<> WelcomePage::_checkNetwork()
{
    QPointer<WelcomePage> self(this);
    bool online = true;
    try {
        online = co_await NetworkService::instance().isOnline();
    } catch (const std::exception& error) {
        // A failed check is not taken as being offline: the method leaves and m_isOnline keeps its
        // value.
        logSwallowedFailure("WELCOME_NETWORK_CHECK_FAILED", error.what());
        co_return;
    }
    // An unchanged answer skips the rebuild, which would replace every widget of the content for
    // nothing.
    if (!self || online == m_isOnline)
        co_return;
    m_isOnline = online;
    rebuild();
}

QCoro::Task<> WelcomePage::_openCreateLocalAccount()
{
    QPointer<WelcomePage> self(this);
    NavigationStack* stack = NavigationStack::of(this);
    QWidget* form = buildScreen(ShellScreenKeys::accountForm);
    // The form has no owner until it is pushed, so it is deleted when there is no stack. If the
    // form itself is missing, deleting null does nothing.
    if (stack == nullptr || form == nullptr) {
        delete form;
        co_return;
    }
    co_await stack->push(form, ShellScreenKeys::accountForm);
    // The state is read again once the push has completed, so an account created meanwhile can
    // switch the page to the workspace.
    if (self)
        co_await self->_loadSessionState();
}

QCoro::Task<> WelcomePage::_logoutLocally()
{
    QPointer<WelcomePage> self(this);
    co_await SessionManager::clear();
    if (!self)
        co_return;
    // Both have to be reset, since view() shows the workspace if either one still reports an
    // account.
    m_hasKnownAccount = false;
    m_accountState.reset();
    rebuild();
}

void WelcomePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool desktop = width() >= kDesktopWidth;
    const bool lowHeight = height() < kLowHeight;
    // Rebuilds only when a threshold is crossed; moving within the same form keeps the current
    // widgets.
    if (desktop != m_desktop || lowHeight != m_lowHeight) {
        m_desktop = desktop;
        m_lowHeight = lowHeight;
        rebuild();
    }
}

// Builds a complete new content widget from the current members, then swaps it in at once. The
// reading list collects the blocks in display order along the way and later serves to chain the
// Tab stops.
void WelcomePage::rebuild()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("welcomeContent"));
    auto* column = new QVBoxLayout(content);
    const int outer = m_lowHeight ? 10 : 24;
    column->setContentsMargins(outer, outer, outer, outer);
    column->setSpacing(m_lowHeight ? 10 : 18);
    QWidget* topRow = buildTopRow();
    column->addWidget(topRow);

    const bool workspace = view() == View::workspace;
    // The workspace and public builders return lists of the same kind, so the layout below treats
    // both views alike.
    QList<QWidget*> identity = workspace ? workspaceIdentity() : publicIdentity();
    QList<QWidget*> actions = workspace ? workspaceActions() : publicActions();
    QList<QWidget*> reading = {topRow};
    if (m_desktop) {
        if (!workspace)
            identity << featuredSectors();
        auto* columns = new QWidget;
        columns->setObjectName(QStringLiteral("welcomeColumns"));
        // Caps the pair of columns on wide pages. Below the cap its minimum follows the page: at a
        // width of 1000 with an outer margin of 24 it is 928.
        columns->setMaximumWidth(1080);
        auto* row = rowLayout(columns, {0, 0, 0, 0}, 32);
        // The -1 leaves the column without limits of its own, as the surrounding widget already
        // bounds both. The factors 5 and 4 give the identity side slightly more room.
        row->addWidget(actionColumn(identity, -1), 5);
        row->addWidget(actionColumn(actions, -1), 4);
        column->addWidget(columns, 0, Qt::AlignHCenter);
        // The two columns share the content width, up to 1080.
        columns->setMinimumWidth(std::min(1080, std::max(0, width() - 2 * outer - 24)));
        reading << identity << actions;
    } else {
        // The insertion below puts the sectors just before the last item, so it relies on
        // publicActions() ending with the demonstration link.
        QList<QWidget*> all = identity;
        all << actions;
        // The featured sectors come after the buttons, before the demo link.
        if (!workspace)
            all.insert(all.size() - 1, featuredSectors());
        // Measured on the top-level window, not on this page: from 700 upwards the column is held
        // to 520, while at 699 it may reach 620.
        const int maxWidth = window()->width() >= 700 ? 520 : 620;
        column->addWidget(actionColumn(all, maxWidth), 0, Qt::AlignHCenter);
        reading << all;
    }
    column->addStretch(1);
    // The scroll area takes ownership of the new content and deletes the previous one, so pointers
    // to widgets from an earlier rebuild are no longer valid.
    m_scroll->setWidget(content);

    // Tab follows the reading order: the top row, then each column from the top.
    QWidget* previous = nullptr;
    // Must run after the content is in the scroll area, because Qt chains Tab stops only between
    // widgets of the same window.
    for (QWidget* item : std::as_const(reading)) {
        // The search for children leaves out the item itself, so an item that is a button has to
        // be added separately.
        QList<QWidget*> stops;
        if (qobject_cast<QAbstractButton*>(item) != nullptr)
            stops << item;
        for (QAbstractButton* button : item->findChildren<QAbstractButton*>())
            stops << button;
        for (QWidget* stop : std::as_const(stops)) {
            // Links neighbours pair by pair: for A, B and C it sets A to B, then B to C. The first
            // stop has nothing before it and is only remembered.
            if (previous != nullptr)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

QWidget* WelcomePage::actionColumn(const QList<QWidget*>& items, int maxWidth)
{
    auto* holder = new QWidget;
    auto* column = columnLayout(holder, {0, 0, 0, 0}, m_lowHeight ? 8 : 12);
    for (QWidget* item : items)
        column->addWidget(item);
    column->addStretch(1);
    // A limit of zero or less means none. With a limit of 520, a page 400 wide gives a minimum of
    // 352 and a page 800 wide gives exactly 520, which stops the centred column from shrinking to
    // its contents.
    if (maxWidth > 0) {
        holder->setMaximumWidth(maxWidth);
        holder->setMinimumWidth(std::min(maxWidth, std::max(0, width() - 48)));
    }
    return holder;
}

QWidget* WelcomePage::buildTopRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The link is made again at each rebuild, so its handler looks up the stack at the click and
    // keeps no pointer to it.
    auto* back = textLink(QStringLiteral("Retour"), LineIcon::arrowBack, QStringLiteral("backButton"),
                          ThemeColors::onSurface(this));
    connect(back, &QPushButton::clicked, this, [this] {
        // Leaves only when something lies beneath.
        if (NavigationStack* stack = NavigationStack::of(this); stack != nullptr && stack->currentPage() == this)
            stack->maybePop();
    });
    layout->addWidget(back);
    layout->addStretch(1);
    layout->addWidget(pill(QStringLiteral("languagePill"), QIcon(), QStringLiteral("FR"), ThemeColors::primary(this)));
    return row;
}

QWidget* WelcomePage::logo(int side)
{
    auto* square = new QLabel;
    square->setObjectName(QStringLiteral("welcomeLogo"));
    square->setFixedSize(side, side);
    square->setAlignment(Qt::AlignCenter);
    const QColor primary = ThemeColors::primary(this);
    // Sizes derive from the side: 96 gives a corner radius of 22 and a letter of 38 pixels. The
    // rule names the object, so it does not spread to other labels.
    square->setStyleSheet(QStringLiteral("#welcomeLogo { background: white; border-radius: %1px; color: %2; "
                                         "font-weight: 900; font-size: %3px; border: 1px solid %4; }")
                              .arg(qRound(side * 0.23))
                              .arg(primary.name())
                              .arg(qRound(side * 0.4))
                              .arg(ThemeColors::withOpacity(Qt::black, 0.08).name(QColor::HexArgb)));
    const QPixmap image(QStringLiteral(":/assets/logo.png"));
    // An image that cannot be loaded gives a null pixmap, and the letter then takes its place in
    // the style set above.
    if (image.isNull()) {
        square->setText(QStringLiteral("T"));
    } else {
        // Leaves a white margin round the image: a side of 96 gives a box of 77, inside which the
        // proportions are kept.
        const int inner = qRound(side * 0.8);
        square->setPixmap(image.scaled(inner, inner, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return square;
}

// Reads the last known connection state. It changes on screen because _checkNetwork() rebuilds the
// content, not by an update of its own.
QWidget* WelcomePage::statusPill()
{
    if (m_isOnline) {
        return pill(QStringLiteral("statusPill"), lineIcon(LineIcon::cloudCheck, kOnlineGreen),
                    QStringLiteral("Pret a travailler en ligne"), kOnlineGreen);
    }
    return pill(QStringLiteral("statusPill"), lineIcon(LineIcon::cloudOff, kOfflineAmber),
                QStringLiteral("Mode hors ligne disponible"), kOfflineAmber);
}

// The items have no parent yet; they are adopted when actionColumn() adds them to its layout.
QList<QWidget*> WelcomePage::publicIdentity()
{
    QList<QWidget*> items;
    items << logo(m_desktop ? 96 : 90);
    items << textLabel(QStringLiteral("Tiravend POS"), QStringLiteral("productTitle"), 30, QFont::Black);
    items << textLabel(QStringLiteral("Vendez, encaissez et suivez le stock, meme hors connexion."),
                       QStringLiteral("productTagline"), 15, QFont::Medium);
    items << statusPill();
    return items;
}

// The order of this list is the order on screen and also the order of the Tab key.
QList<QWidget*> WelcomePage::publicActions()
{
    QList<QWidget*> items;
    items << textLabel(QStringLiteral("Bienvenue"), QStringLiteral("welcomeHeading"), 22, QFont::Bold);
    items << textLabel(QStringLiteral("Choisissez comment demarrer."), QStringLiteral("welcomeLine"), 14,
                       QFont::Normal);
    AppButton* login = mainButton(QStringLiteral("Se connecter"), QStringLiteral("loginButton"));
    login->setAction([this] { openLogin(); });
    items << login;

    ActionCard* create = secondaryCard(QStringLiteral("createAccountCard"), LineIcon::person, kOnlineGreen,
                                       QStringLiteral("Creer un compte"),
                                       QStringLiteral("Creez votre propre espace de travail, pret en une minute."));
    connect(create, &QAbstractButton::clicked, this, [this] { launchDetached(_openCreateLocalAccount()); });
    ActionCard* guest = secondaryCard(QStringLiteral("guestCard"), LineIcon::cloudOff, kTeal,
                                      QStringLiteral("Commencer avec mes vraies donnees"),
                                      QStringLiteral("Mode invite local pour saisir vos produits et ventes."));
    connect(guest, &QAbstractButton::clicked, this, [this] { launchDetached(_guest()); });
    ActionCard* google = secondaryCard(QStringLiteral("googleCard"), LineIcon::login, kGoogleRed,
                                       QStringLiteral("Connexion avec Google"),
                                       QStringLiteral("Entrer rapidement avec votre compte Google"));
    connect(google, &QAbstractButton::clicked, this, [this] { launchDetached(_google()); });
    items << create << guest << google;

    QPushButton* demo = textLink(QStringLiteral("Tester en demonstration"), LineIcon::flask,
                                 QStringLiteral("sandboxLink"), ThemeColors::primary(this));
    connect(demo, &QPushButton::clicked, this, [this] { launchDetached(_sandbox()); });
    // Has to remain the last item, since rebuild() inserts the featured sectors just before it in
    // the narrow layout.
    items << demo;
    return items;
}

QWidget* WelcomePage::featuredSectors()
{
    struct Featured {
        QString label;
        LineIcon icon;
    };
    // Entry i belongs to kFeaturedSectorCodes[i]: adding or moving one here means doing the same
    // there and adjusting the loop's bound of 3.
    const Featured featured[3] = {{QStringLiteral("Boutique"), LineIcon::storefront},
                                  {QStringLiteral("Pharmacie"), LineIcon::shield},
                                  {QStringLiteral("Restaurant"), LineIcon::cart}};
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("featuredSectors"));
    auto* column = columnLayout(block, {0, 0, 0, 0}, 8);
    column->addWidget(textLabel(QStringLiteral("Demonstration rapide par secteur."),
                                QStringLiteral("featuredCaption"), 13, QFont::DemiBold));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (int i = 0; i < 3; ++i) {
        const QColor primary = ThemeColors::primary(this);
        auto* card = new ActionCard(ActionCard::iconTile(lineIcon(featured[i].icon, primary), primary, 36),
                                    featured[i].label, ActionCard::Shape::tile);
        card->setObjectName(QStringLiteral("featuredCard_") + kFeaturedSectorCodes[i]);
        // Captured by value, so each card keeps its own code after the loop has ended.
        const QString code = kFeaturedSectorCodes[i];
        connect(card, &QAbstractButton::clicked, this, [this, code] { launchDetached(_startFeaturedSandbox(code)); });
        row->addWidget(card, 1);
    }
    column->addLayout(row);
    QPushButton* all = textLink(QStringLiteral("Voir tous les secteurs"), LineIcon::appsGrid,
                                QStringLiteral("allSectorsLink"), ThemeColors::primary(this));
    // Runs the same coroutine as the demonstration link, with no sector chosen in advance.
    connect(all, &QPushButton::clicked, this, [this] { launchDetached(_sandbox()); });
    column->addWidget(all, 0, Qt::AlignLeft);
    return block;
}

void WelcomePage::setOpening(bool opening)
{
    // The flag is recorded even when there is no resume button to update.
    m_isOpening = opening;
    if (m_resumeButton == nullptr)
        return;
    m_resumeButton->setText(opening ? QStringLiteral("Ouverture...") : QStringLiteral("Continuer avec cette activite"));
    m_resumeButton->setLoading(opening);
    // Disabled while opening, so a second click cannot start another opening.
    m_resumeButton->setEnabled(!opening);
}

// Passes on the last known connection state. The caller receives a screen without an owner, or
// null, and must push it or delete it.
QWidget* WelcomePage::buildScreen(const QString& key) const
{
    RouteKeyRegistry::ScreenArgs args;
    args.isOnline = m_isOnline;
    return RouteKeyRegistry::instance().build(key, args);
}

void WelcomePage::openLogin()
{
    NavigationStack* stack = NavigationStack::of(this);
    QWidget* login = buildScreen(ShellScreenKeys::login);
    // Covers a missing stack and a missing screen together, as deleting a null pointer has no
    // effect.
    if (stack == nullptr || login == nullptr) {
        delete login;
        return;
    }
    launchDetached(stack->push(login, ShellScreenKeys::login));
}

void WelcomePage::replaceByDashboard(bool online)
{
    NavigationStack* stack = NavigationStack::of(this);
    RouteKeyRegistry::ScreenArgs args;
    // Uses the state given by the caller instead of m_isOnline, which is why buildScreen() is not
    // used here.
    args.isOnline = online;
    QWidget* dashboard = RouteKeyRegistry::instance().build(QStringLiteral("dashboard"), args);
    // If another page has come on top meanwhile, the dashboard is dropped, because replacing the
    // current page would then remove that one instead of this.
    if (stack == nullptr || dashboard == nullptr || stack->currentPage() != this) {
        delete dashboard;
        return;
    }
    // The replacement may end this page's life, so nothing here uses the page after the launch.
    launchDetached(stack->pushReplacement(dashboard, QStringLiteral("dashboard")));
}
