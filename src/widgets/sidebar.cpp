/*
 * Builds the navigation column once, then keeps its changing labels current without rebuilding it.
 * The builder methods create the sections and store pointers to the labels that vary;
 * refreshLabels fills these from the session, settings, local account and connection state, so it
 * may run only after the builders. It runs again on connection and queue changes and when the
 * asynchronous account read ends. Clicks on menu entries leave through the onSelect callback with
 * a route key, while the exit button starts a coroutine that asks for confirmation and then logs
 * out.
 */
#include "widgets/sidebar.h"

#include "core/auth/auth_service.h"
#include "core/auth/local_account_service.h"
#include "core/logging/best_effort.h"
#include "core/network/connection_state.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_notifier.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "ui/app_globals.h"
#include "ui/account_status_text.h"
#include "ui/app_routes.h"
#include "ui/box_layouts.h"
#include "ui/connection_view.h"
#include "ui/mnemonic_text.h"
#include "ui/navigation_stack.h"
#include "ui/navigator_key.h"
#include "ui/route_key_registry.h"
#include "ui/screen_push.h"
#include "ui/theme_colors.h"
#include "widgets/confirm_dialog.h"
#include "widgets/frameless_scroll.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef TIRAVEND_BUILD_NUMBER
#define TIRAVEND_BUILD_NUMBER ""
#endif

namespace {

const QColor kOnline(0x2e, 0x7d, 0x32);
const QColor kGuest(0xef, 0x6c, 0x00);

// The order of the candidates is their priority: {"  ", " Shop "} gives "Shop", trimmed. When all
// are blank the result is empty, which the label methods take as the sign to use a default.
QString firstNonEmpty(std::initializer_list<QString> candidates)
{
    for (const QString& candidate : candidates) {
        if (!candidate.trimmed().isEmpty())
            return candidate.trimmed();
    }
    return {};
}

// The Ignored horizontal policy keeps a long name from widening the sidebar: the label takes the
// width the layout leaves and the rest of the text is cut off. Plain text format shows a name that
// contains markup as typed.
QLabel* oneLine(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The root stack alone with the welcome screen.
void showWelcomeAlone()
{
    // Without a root navigation stack there is nothing to reset and the call does nothing. The
    // navigation is launched detached, so returning from here does not mean that it has finished.
    if (NavigationStack* root = AppGlobals::navigatorKey().currentState())
        launchDetached(root->pushNamedAndRemoveAll(AppRoutes::welcome));
}

} // namespace

// A blank version gives the unknown-version text whatever the build number is. Otherwise "1.2.0"
// gives "v1.2.0" with a blank build number and "v1.2.0+45" with "45".
QString formatSidebarVersionLabel(const QString& version, const QString& buildNumber)
{
    const QString trimmed = version.trimmed();
    if (trimmed.isEmpty())
        return QString::fromLatin1(Sidebar::kUnknownVersion);
    if (buildNumber.trimmed().isEmpty())
        return QStringLiteral("v") + trimmed;
    return QStringLiteral("v%1+%2").arg(trimmed, buildNumber);
}

Sidebar::Sidebar(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("sidebar"));
    // Lets this QWidget subclass paint its stylesheet background. The "#sidebar" selector matches
    // the object name set above, so the rule does not spread to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#sidebar { background: %1; }").arg(ThemeColors::surface(this).name()));
    auto* column = columnLayout(this, {12, 14, 12, 12}, 10);
    column->addWidget(appHeader());
    column->addWidget(commerceCard());
    column->addWidget(moduleCard());
    // The only section with a stretch factor: the module list takes the spare height, which keeps
    // the profile and the shortcuts at the bottom.
    column->addWidget(moduleList(), 1);
    column->addWidget(profileBlock());
    column->addWidget(shortcuts());
    // Must follow the builders, because it writes through the label pointers they set.
    refreshLabels();
    connect(&ConnectionState::instance(), &ConnectionState::changed, this, &Sidebar::refreshLabels);
    connect(&SyncCountsNotifier::instance(), &SyncCountsNotifier::changed, this, &Sidebar::refreshLabels);
    // The labels already hold session and default values here, so the sidebar has something to
    // show during the account read; loadLocalContext refreshes them when it ends.
    launchDetached(loadLocalContext());
    loadVersion();
}

Sidebar::~Sidebar() = default;

// The list is built on the first call and shared by all sidebars, and its order is the order on
// screen. An item's first value is the route key that is compared with the active route and passed
// to onSelect, so changing it affects navigation and not just text. The closing true of the last
// group asks for a divider above it.
const QList<Sidebar::Group>& Sidebar::groups()
{
    static const QList<Group> list = {
        {QStringLiteral("Principal"),
         {{QStringLiteral("dashboard"), QStringLiteral("Accueil"), LineIcon::house},
          {QStringLiteral("pos"), QStringLiteral("Caisse / Vente"), LineIcon::pointOfSale},
          {QStringLiteral("produits"), QStringLiteral("Produits"), LineIcon::box}}},
        {QStringLiteral("Ventes & caisse"),
         {{QStringLiteral("factures"), QStringLiteral("Ventes"), LineIcon::receipt},
          {QStringLiteral("caisses"), QStringLiteral("Caisses"), LineIcon::wallet},
          {QStringLiteral("mouvements-caisse"), QStringLiteral("Mouvements caisse"), LineIcon::swapArrows},
          {QStringLiteral("rapports-operations"), QStringLiteral("Rapport commercial"), LineIcon::lineChart}}},
        {QStringLiteral("Stock & gestion"),
         {{QStringLiteral("stocks"), QStringLiteral("Gestion du stock"), LineIcon::warehouse},
          {QStringLiteral("clients"), QStringLiteral("Clients"), LineIcon::people},
          {QStringLiteral("depense-categories"), QStringLiteral("Categories depenses"), LineIcon::tag},
          {QStringLiteral("depenses"), QStringLiteral("Depenses"), LineIcon::receipt}}},
        {QStringLiteral("Systeme"),
         {{QStringLiteral("account-status"), QStringLiteral("Compte & Sync"), LineIcon::verifiedUser},
          {QStringLiteral("go-real"), QStringLiteral("Passer au reel"), LineIcon::rocket},
          {QStringLiteral("backup-restore"), QStringLiteral("Sauvegarde"), LineIcon::save},
          {QStringLiteral("support"), QStringLiteral("Assistance"), LineIcon::headset},
          {QStringLiteral("guides"), QStringLiteral("Guide TiraVend"), LineIcon::book},
          {QStringLiteral("sandbox"), QStringLiteral("Demonstration"), LineIcon::flask},
          {QStringLiteral("settings"), QStringLiteral("Parametres"), LineIcon::gear}},
         true},
    };
    return list;
}

// These titles are separate from the menu labels and may differ: "stocks" is "Gestion du stock" in
// the menu but "Stock" here. The route is lower-cased first, so "POS" finds "pos". An absent or
// unknown route gives the general title, so a new menu entry needs a line here too.
QString Sidebar::moduleTitle(const std::optional<QString>& route)
{
    static const QHash<QString, QString> titles = {
        {QStringLiteral("dashboard"), QStringLiteral("Accueil")},
        {QStringLiteral("pos"), QStringLiteral("Caisse / Vente")},
        {QStringLiteral("produits"), QStringLiteral("Produits")},
        {QStringLiteral("stocks"), QStringLiteral("Stock")},
        {QStringLiteral("factures"), QStringLiteral("Ventes")},
        {QStringLiteral("clients"), QStringLiteral("Clients")},
        {QStringLiteral("caisses"), QStringLiteral("Caisses")},
        {QStringLiteral("mouvements-caisse"), QStringLiteral("Mouvements caisse")},
        {QStringLiteral("depense-categories"), QStringLiteral("Categories depenses")},
        {QStringLiteral("depenses"), QStringLiteral("Depenses")},
        {QStringLiteral("rapports-operations"), QStringLiteral("Rapport commercial")},
        {QStringLiteral("account-status"), QStringLiteral("Compte & Sync")},
        {QStringLiteral("backup-restore"), QStringLiteral("Sauvegarde")},
        {QStringLiteral("support"), QStringLiteral("Assistance")},
        {QStringLiteral("guides"), QStringLiteral("Guide TiraVend")},
        {QStringLiteral("guide"), QStringLiteral("Guide TiraVend")},
        {QStringLiteral("sandbox"), QStringLiteral("Demonstration")},
        {QStringLiteral("go-real"), QStringLiteral("Passer au reel")},
        {QStringLiteral("settings"), QStringLiteral("Parametres")},
    };
    return titles.value(route.value_or(QString()).toLower(), QStringLiteral("TiraVend POS"));
}

// Only some routes have a card icon; others, such as "clients", and an absent route get the grid.
// The icon may differ from the menu's: "factures" has the long receipt here and the plain one
// there.
LineIcon Sidebar::moduleIcon(const std::optional<QString>& route)
{
    static const QHash<QString, LineIcon> icons = {
        {QStringLiteral("pos"), LineIcon::pointOfSale},
        {QStringLiteral("stocks"), LineIcon::warehouse},
        {QStringLiteral("produits"), LineIcon::box},
        {QStringLiteral("factures"), LineIcon::longReceipt},
        {QStringLiteral("rapports-operations"), LineIcon::chart},
        {QStringLiteral("account-status"), LineIcon::verifiedUser},
    };
    return icons.value(route.value_or(QString()).toLower(), LineIcon::appsGrid);
}

// With two or more words the first letters of the first two are used, so "Bar du Port" gives "BD";
// a single word gives its first two letters, so "Epicerie" gives "EP". A blank label returns the
// fallback as it was passed, without upper-casing.
QString Sidebar::initials(const QString& label, const QString& fallback)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    QStringList parts = trimmed.split(spaces, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return fallback;
    if (parts.size() == 1)
        return parts.first().left(2).toUpper();
    return (parts[0].left(1) + parts[1].left(1)).toUpper();
}

// Priority runs from the establishment name in the settings, through the local account's business
// name and its sector label, to a default that depends on guest mode. Blank values are passed
// over, so a settings name made of spaces does not hide the account's name.
QString Sidebar::businessLabel() const
{
    const QString fromAccount = m_localAccount ? firstNonEmpty({m_localAccount->businessName, m_localAccount->sectorLabel})
                                               : QString();
    const QString found = firstNonEmpty({SettingsService::instance().facturationSettings().etablissementNom, fromAccount});
    if (!found.isEmpty())
        return found;
    return SessionManager::isGuest() ? QStringLiteral("Espace invite") : QStringLiteral("Point de vente");
}

// The local account comes first, name before e-mail, and only then the session's user id. Until
// loadLocalContext has filled m_localAccount, the id or a default is shown.
QString Sidebar::userLabel() const
{
    const QString fromAccount = m_localAccount ? firstNonEmpty({m_localAccount->name, m_localAccount->email}) : QString();
    const auto& session = SessionManager::currentSession();
    const QString found = firstNonEmpty({fromAccount, session ? session->userId : QString()});
    if (!found.isEmpty())
        return found;
    return SessionManager::isGuest() ? QStringLiteral("Utilisateur invite") : QStringLiteral("Utilisateur TiraVend");
}

// Guest mode is tested first, so a stored account's status is not shown to a guest. For others a
// non-blank status wins over the online or offline wording, which appears only when no status is
// known.
QString Sidebar::userRoleLabel() const
{
    if (SessionManager::isGuest())
        return QStringLiteral("Mode local / invite");
    if (m_localAccount && !m_localAccount->status.trimmed().isEmpty())
        return accountStatusText(m_localAccount->status);
    return m_params.isOnline ? QStringLiteral("Connecte") : QStringLiteral("Travail hors ligne");
}

// A guest gets a fixed text without the connection being consulted. For others only upToDate has
// its own wording here; the remaining kinds use the label from ConnectionView.
QString Sidebar::statusText() const
{
    if (SessionManager::isGuest())
        return QStringLiteral("Donnees sur cet appareil");
    const ConnectionView::Kind kind = ConnectionView::current(m_params.isOnline);
    return kind == ConnectionView::Kind::upToDate ? QStringLiteral("Donnees a jour") : ConnectionView::label(kind);
}

QCoro::Task<> Sidebar::loadLocalContext()
{
    // The sidebar may be destroyed while the account is being read. This pointer then becomes
    // null, and the coroutine must leave before it touches a member.
    QPointer<Sidebar> self(this);
    std::optional<LocalAccountState> account;
    try {
        account = co_await LocalAccountService::instance().load();
    } catch (...) {
        // The labels keep their session and default values.
        logSwallowedFailure("SIDEBAR_ACCOUNT_READ_FAILED", "local account unreadable");
    }
    if (self == nullptr)
        co_return;
    // After a failed read or an empty result, m_localAccount keeps what it had.
    if (account)
        m_localAccount = std::move(account);
    refreshLabels();
    // Also emitted when the read failed or found nothing: it tells that the attempt is over, not
    // that an account exists.
    emit localContextLoaded();
}

// Called once, from the constructor, so the application version must be set before a sidebar is
// created; a later change would not show. It also relies on appHeader having created m_version.
void Sidebar::loadVersion()
{
    m_versionLabel = formatSidebarVersionLabel(QCoreApplication::applicationVersion(),
                                               QString::fromUtf8(TIRAVEND_BUILD_NUMBER));
    m_version->setText(m_versionLabel);
}

// Recomputes every varying label from its source instead of looking at what changed, so each
// trigger can call it without arguments and repeated calls do no harm.
void Sidebar::refreshLabels()
{
    const QString business = businessLabel();
    m_business->setText(business);
    m_businessInitials->setText(initials(business, QStringLiteral("PV")));
    const ConnectionView::Kind kind = ConnectionView::current(m_params.isOnline);
    // Both upToDate and waiting count as reached and give green; the other kinds give red. Guest
    // mode overrides this with orange, whatever the connection is.
    const bool reached = kind == ConnectionView::Kind::upToDate || kind == ConnectionView::Kind::waiting;
    const QColor color = SessionManager::isGuest() ? kGuest : (reached ? kOnline : QColor(0xc6, 0x28, 0x28));
    m_status->setText(QStringLiteral("\u25CF  ") + statusText());
    m_status->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(color.name()));
    const QString user = userLabel();
    m_user->setText(user);
    m_userInitials->setText(initials(user, QStringLiteral("US")));
    m_role->setText(userRoleLabel());
}

QWidget* Sidebar::avatar(const QString& text, const QColor& color, int size)
{
    auto* label = new QLabel(text, this);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    // A radius of half the size makes a circle: 34 gives 17px. The first arg() call fills both
    // colours and the second fills the remaining %3 with the number.
    label->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px; font-weight: 800; font-size: 12px;")
                             .arg(ThemeColors::withOpacity(color, 0.15).name(QColor::HexArgb), color.name())
                             .arg(size / 2));
    return label;
}

QWidget* Sidebar::appHeader()
{
    auto* header = new QWidget(this);
    auto* row = rowLayout(header, {0, 0, 0, 0}, 10);
    auto* logo = new QLabel(header);
    logo->setFixedSize(40, 40);
    logo->setAlignment(Qt::AlignCenter);
    const QColor primary = ThemeColors::primary(this);
    logo->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;")
                            .arg(ThemeColors::withOpacity(primary, 0.12).name(QColor::HexArgb)));
    const QPixmap image(QStringLiteral(":/assets/logo.png"));
    // A logo resource that cannot be loaded gives a null pixmap, and the storefront icon takes its
    // place. Scaling to fit 32 × 32 inside the 40 × 40 label leaves a margin of at least 4 pixels.
    logo->setPixmap(image.isNull() ? lineIcon(LineIcon::storefront, primary).pixmap(24, 24)
                                   : image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(oneLine(QStringLiteral("TiraVend"), QStringLiteral("font-size: 16px; font-weight: 800;"), header));
    // The pointer is kept because loadVersion sets the final text at the end of the constructor.
    m_version = oneLine(m_versionLabel, QStringLiteral("font-size: 11px; color: %1;")
                                            .arg(ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.55).name(QColor::HexArgb)),
                        header);
    m_version->setObjectName(QStringLiteral("sidebarVersion"));
    titles->addWidget(m_version);
    row->addWidget(logo);
    row->addLayout(titles, 1);
    return header;
}

QWidget* Sidebar::commerceCard()
{
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("commerceCard"));
    card->setStyleSheet(QStringLiteral("#commerceCard { border: 1px solid %1; border-radius: 12px; background: %2; }")
                            .arg(ThemeColors::divider(this).name(), ThemeColors::card(this).name()));
    auto* row = rowLayout(card, {10, 8, 10, 8}, 10);
    // The cast holds because avatar() creates a QLabel; if it ever returns another kind of widget,
    // this cast and the one in profileBlock must change with it.
    m_businessInitials = static_cast<QLabel*>(avatar(QString(), ThemeColors::primary(this), 34));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_business = oneLine(QString(), QStringLiteral("font-weight: 700;"), card);
    m_business->setObjectName(QStringLiteral("businessLabel"));
    // Created without text or style, since refreshLabels sets both: the colour depends on the
    // session and the connection.
    m_status = oneLine(QString(), QString(), card);
    m_status->setObjectName(QStringLiteral("businessStatus"));
    texts->addWidget(m_business);
    texts->addWidget(m_status);
    row->addWidget(m_businessInitials);
    row->addLayout(texts, 1);
    return card;
}

QWidget* Sidebar::moduleCard()
{
    const QColor primary = ThemeColors::primary(this);
    auto* card = new QToolButton(this);
    card->setObjectName(QStringLiteral("moduleCard"));
    card->setCursor(Qt::PointingHandCursor);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height is fixed because a tool button takes its size hint from its own text and icon,
    // which are unset here, and not from the layout placed inside it.
    card->setFixedHeight(58);
    card->setStyleSheet(QStringLiteral("#moduleCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(ThemeColors::withOpacity(primary, 0.10).name(QColor::HexArgb),
                                 ThemeColors::withOpacity(primary, 0.30).name(QColor::HexArgb)));
    auto* row = rowLayout(card, {10, 6, 10, 6}, 10);
    auto* icon = new QLabel(card);
    icon->setPixmap(lineIcon(moduleIcon(m_params.activeRoute), primary).pixmap(22, 22));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(oneLine(QStringLiteral("MODULE ACTIF"),
                             QStringLiteral("font-size: 10px; font-weight: 700; letter-spacing: 1px; color: %1;").arg(primary.name()),
                             card));
    QLabel* title = oneLine(moduleTitle(m_params.activeRoute), QStringLiteral("font-size: 14px; font-weight: 700;"), card);
    title->setObjectName(QStringLiteral("moduleTitle"));
    texts->addWidget(title);
    auto* grid = new QLabel(card);
    grid->setPixmap(lineIcon(LineIcon::appsGrid, primary).pixmap(18, 18));
    // Mouse events over the two icons go to the button beneath, as if these labels were not there.
    for (QLabel* label : {icon, grid})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    row->addLayout(texts, 1);
    row->addWidget(grid);
    // The card shows the active module, but a click on it leads to the dashboard. Without an
    // onSelect callback the click does nothing.
    connect(card, &QToolButton::clicked, this, [this] {
        if (m_params.onSelect)
            m_params.onSelect(QStringLiteral("dashboard"));
    });
    return card;
}

QWidget* Sidebar::moduleList()
{
    auto* area = framelessScroll(nullptr, QString(), this);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(area);
    content->setObjectName(QStringLiteral("moduleList"));
    auto* column = columnLayout(content, {0, 0, 4, 0}, 2);
    const QString faded = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.5).name(QColor::HexArgb);
    for (const Group& group : groups()) {
        if (group.dividerBefore) {
            auto* divider = new QFrame(content);
            divider->setFrameShape(QFrame::HLine);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(ThemeColors::divider(this).name()));
            column->addSpacing(4);
            column->addWidget(divider);
        }
        QLabel* heading = oneLine(group.heading.toUpper(),
                                  QStringLiteral("font-size: 10px; font-weight: 700; letter-spacing: 1.2px; color: %1; "
                                                 "padding: 8px 6px 2px 6px;")
                                      .arg(faded),
                                  content);
        heading->setObjectName(QStringLiteral("sidebarHeading"));
        column->addWidget(heading);
        for (const Item& item : group.items)
            column->addWidget(itemRow(item));
    }
    // Takes up the spare height, so the rows stay together at the top when the list is shorter
    // than the area.
    column->addStretch(1);
    // Done once the content has its layout, which QScrollArea needs in order to size it. The area
    // takes ownership of the content.
    area->setWidget(content);
    return area;
}

QWidget* Sidebar::itemRow(const Item& item)
{
    // The match is exact and case-sensitive, whereas moduleTitle lower-cases its route. An absent
    // route marks no entry.
    const bool active = m_params.activeRoute && *m_params.activeRoute == item.routeKey;
    const QColor primary = ThemeColors::primary(this);
    const QColor text = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.8);
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("sidebarItem"));
    button->setProperty("routeKey", item.routeKey);
    // Exposes the state on the button, but the icon and the style below follow the local `active`,
    // so setting the property later would not change the look.
    button->setProperty("active", active);
    // Qt reads "&" in button text as a mnemonic marker, which matters for labels such as "Compte &
    // Sync".
    button->setText(asPlainButtonText(item.label));
    button->setIcon(lineIcon(item.icon, active ? primary : text));
    button->setIconSize({18, 18});
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // Both styles have the same padding and a 1px border, transparent on inactive entries, so the
    // contents of all rows line up.
    button->setStyleSheet(
        active ? QStringLiteral("QToolButton { text-align: left; padding: 7px 8px; color: %1; font-weight: 700; background: %2; "
                                "border: 1px solid %3; border-radius: 9px; }")
                     .arg(primary.name(), ThemeColors::withOpacity(primary, 0.10).name(QColor::HexArgb),
                          ThemeColors::withOpacity(primary, 0.30).name(QColor::HexArgb))
               : QStringLiteral("QToolButton { text-align: left; padding: 7px 8px; color: %1; border: 1px solid transparent; "
                                "background: transparent; border-radius: 9px; } QToolButton:hover { background: %2; }")
                     .arg(text.name(QColor::HexArgb), ThemeColors::withOpacity(primary, 0.06).name(QColor::HexArgb)));
    // The click handler keeps its own copy of the key and so does not depend on the item reference
    // after this method returns.
    const QString key = item.routeKey;
    connect(button, &QToolButton::clicked, this, [this, key] {
        if (m_params.onSelect)
            m_params.onSelect(key);
    });
    return button;
}

QWidget* Sidebar::profileBlock()
{
    auto* block = new QFrame(this);
    block->setObjectName(QStringLiteral("profileBlock"));
    block->setStyleSheet(QStringLiteral("#profileBlock { border-top: 1px solid %1; }").arg(ThemeColors::divider(this).name()));
    auto* row = rowLayout(block, {2, 10, 2, 2}, 10);
    m_userInitials = static_cast<QLabel*>(avatar(QString(), ThemeColors::secondary(this), 34));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_user = oneLine(QString(), QStringLiteral("font-weight: 700;"), block);
    m_user->setObjectName(QStringLiteral("userLabel"));
    m_role = oneLine(QString(), QStringLiteral("font-size: 11px; color: %1;")
                                    .arg(ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.55).name(QColor::HexArgb)),
                     block);
    m_role->setObjectName(QStringLiteral("userRole"));
    texts->addWidget(m_user);
    texts->addWidget(m_role);
    row->addWidget(m_userInitials);
    row->addLayout(texts, 1);
    return block;
}

// Shows either text or an icon: a non-empty face such as "FR" is used as the text, and the icon
// passed with it is ignored.
QToolButton* Sidebar::shortcutButton(const QString& tooltip, const QIcon& icon, const QString& face)
{
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("sidebarShortcut"));
    button->setToolTip(tooltip);
    button->setFixedSize(38, 38);
    button->setCursor(Qt::PointingHandCursor);
    if (face.isEmpty()) {
        button->setIcon(icon);
        button->setIconSize({18, 18});
    } else {
        button->setText(face);
    }
    button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 10px; font-weight: 700; "
                                         "color: %2; }")
                              .arg(ThemeColors::divider(this).name(),
                                   ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7).name(QColor::HexArgb)));
    return button;
}

QWidget* Sidebar::shortcuts()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    const QColor text = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7);
    struct Shortcut {
        QString tooltip;
        LineIcon icon;
        QString face;
        QString routeKey;
    };
    // Route keys may repeat: the language and theme shortcuts both lead to the settings screen and
    // differ only in tooltip and face.
    const QList<Shortcut> list = {
        {QStringLiteral("Langue"), LineIcon::gear, QStringLiteral("FR"), QStringLiteral("settings")},
        {QStringLiteral("Theme"), LineIcon::moon, QString(), QStringLiteral("settings")},
        {QStringLiteral("Guides"), LineIcon::book, QString(), QStringLiteral("guides")},
        {QStringLiteral("Aide"), LineIcon::headset, QString(), QStringLiteral("support")},
    };
    for (const Shortcut& shortcut : list) {
        QToolButton* button = shortcutButton(shortcut.tooltip, lineIcon(shortcut.icon, text), shortcut.face);
        const QString key = shortcut.routeKey;
        connect(button, &QToolButton::clicked, this, [this, key] {
            if (m_params.onSelect)
                m_params.onSelect(key);
        });
        row->addWidget(button);
        // A stretch follows each button, the last one included, which spreads the shortcuts evenly
        // and leaves the exit button at the right edge.
        row->addStretch(1);
    }
    // Read once while building, so the exit button's tooltip and icon stay as made. confirmLogout
    // reads the mode again on a click and acts on what it finds then.
    const bool guest = SessionManager::isGuest();
    const QColor error(0xc6, 0x28, 0x28);
    QToolButton* exit = shortcutButton(guest ? QStringLiteral("Se connecter") : QStringLiteral("Sortie"),
                                       lineIcon(guest ? LineIcon::login : LineIcon::logout, error), QString());
    exit->setObjectName(QStringLiteral("sidebarExit"));
    connect(exit, &QToolButton::clicked, this, [this] { launchDetached(exitPressed()); });
    row->addWidget(exit);
    return bar;
}

QCoro::Task<> Sidebar::exitPressed()
{
    // Drops a click made while a logout is running. The flag is raised only after the user
    // confirms, so it covers the logout itself and not the time the dialog is open.
    if (m_loggingOut)
        co_return;
    QPointer<Sidebar> self(this);
    // The sidebar may be gone when the logout reports its end, since the welcome screen replaces
    // the other screens. The captured pointer is then null and the callback does nothing.
    std::function<void(bool)> loggingOut = [self](bool running) {
        if (self != nullptr)
            self->m_loggingOut = running;
    };
    co_await confirmLogout(this, std::move(loggingOut));
}

// Works from its arguments and the session, without sidebar members, so it does not need a living
// sidebar after the await. The callback is taken by value because the coroutine must own it while
// it is suspended.
QCoro::Task<> Sidebar::confirmLogout(QWidget* context, std::function<void(bool)> loggingOut)
{
    QPointer<QWidget> guarded(context);
    if (SessionManager::isGuest()) {
        const bool signIn = co_await ConfirmDialog::ask(
            context, QStringLiteral("Mode invite"),
            QStringLiteral("Connectez-vous pour retrouver votre compte et synchroniser vos donnees."),
            QStringLiteral("Annuler"), QStringLiteral("Se connecter"));
        // The context may be destroyed while the dialog is open, and the login screen is opened
        // from it, so both the answer and the pointer are checked.
        if (!signIn || guarded == nullptr)
            co_return;
        pushRegisteredScreen(guarded, ShellScreenKeys::login);
        co_return;
    }
    const bool confirmed = co_await ConfirmDialog::ask(context, QStringLiteral("Se deconnecter"),
                                                       QStringLiteral("Voulez-vous vraiment fermer cette session ?"),
                                                       QStringLiteral("Annuler"), QStringLiteral("Se deconnecter"));
    if (!confirmed)
        co_return;
    if (loggingOut)
        loggingOut(true);
    // Reports the end on each way out, including an exception from the logout, so the caller's
    // flag does not stay raised. The reference is valid because the guard is destroyed before the
    // parameter it refers to.
    const auto done = qScopeGuard([&loggingOut] {
        if (loggingOut)
            loggingOut(false);
    });
    co_await logoutAndWelcome();
}

QCoro::Task<> Sidebar::logoutAndWelcome()
{
    bool failed = false;
    // Logout and navigation share one try, so a failure of either leads to the second attempt
    // below. The welcome screen is therefore requested even when the logout itself failed.
    try {
        AuthService auth;
        co_await auth.logout();
        showWelcomeAlone();
    } catch (...) {
        logSwallowedFailure("SIDEBAR_LOGOUT_FAILED", "logout or welcome screen failed");
        failed = true;
    }
    // One more try of the welcome screen; a second failure reaches the caller.
    if (failed)
        showWelcomeAlone();
}
