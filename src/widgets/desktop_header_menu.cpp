/*
 * Builds a navigation bar whose chips and "Plus" menu draw on one ordered list of modules, so that
 * a module without room as a chip turns up in the menu. The constructor lays out the buttons, the
 * chip strip and the pill once from the parameters; afterwards the strip's width decides what is
 * shown. A resize of the strip goes through the event filter to chipCountForWidth() and
 * applyChipCount(), which shows the first chips and restyles "Plus". openMore() builds its menu
 * afresh from the same count. Clicks are reported through the callbacks, and the active route
 * stays the one given at construction.
 */
#include "widgets/desktop_header_menu.h"

#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/connection_view.h"
#include "ui/mnemonic_text.h"
#include "ui/theme_colors.h"
#include "ui/trc_navigation_guard.h"
#include "widgets/drop_shadow.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

namespace {

QString group(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

// The parameters are stored before the children are made, because chip(), applyChipCount() and
// connectionPill() read them.
DesktopHeaderMenu::DesktopHeaderMenu(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("desktopHeaderMenu"));
    // A QWidget subclass does not paint a style sheet background without this attribute. The sheet
    // selects by object name, which keeps the border off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#desktopHeaderMenu { background: %1; border-bottom: 1px solid %2; }")
                      .arg(ThemeColors::surface(this).name(), ThemeColors::divider(this).name()));
    castShadow(this, 8, 1, QColor(0, 0, 0, 24));

    auto* row = rowLayout(this, {10, 6, 10, 6}, 6);

    // Asked at drawing time as well: the frame's answer may predate the page's insertion.
    NavigationStack* stack = NavigationStack::of(parent);
    // Either answer is enough to enable the button. It is settled here for the life of the bar.
    const bool canGoBack = m_params.canGoBack || (stack != nullptr && stack->canPop());
    QToolButton* back = navButton(LineIcon::arrowBack, QStringLiteral("Retour"), canGoBack);
    back->setObjectName(QStringLiteral("headerBackButton"));
    connect(back, &QToolButton::clicked, this, [this] {
        if (m_params.onBack)
            m_params.onBack();
    });
    QToolButton* forward = navButton(LineIcon::arrowForward, QStringLiteral("Suivant"), false);
    forward->setObjectName(QStringLiteral("headerForwardButton"));
    row->addWidget(back);
    row->addWidget(forward);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFixedSize(1, 24);
    separator->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(ThemeColors::divider(this).name()));
    row->addWidget(separator);

    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("chipStrip"));
    // Ignored keeps the chips' own widths out of the bar's layout. Otherwise the visible chips
    // would set a minimum width, and the strip could not shrink to the point where fewer of them
    // are shown.
    m_strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_strip->installEventFilter(this);
    auto* strip = rowLayout(m_strip, {0, 0, 0, 0}, 6);
    for (const DesktopHeaderMenuItem& item : chipEntries()) {
        QToolButton* button = chip(item);
        m_chips.append(button);
        strip->addWidget(button);
    }
    m_more = new QToolButton(m_strip);
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setText(QStringLiteral("Plus"));
    m_more->setToolTip(QStringLiteral("Autres modules"));
    m_more->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_more->setCursor(Qt::PointingHandCursor);
    connect(m_more, &QToolButton::clicked, this, &DesktopHeaderMenu::openMore);
    strip->addWidget(m_more);
    // Takes up the spare width, so that the chips and "Plus" stay packed to the left.
    strip->addStretch(1);
    row->addWidget(m_strip, 1);
    row->addWidget(connectionPill());

    // Starts with four chips until the first resize tells the real width. The chips and "Plus"
    // must exist by now, as both are changed here.
    applyChipCount(chipCountForWidth(0));
}

// The order is the priority: chips are shown from the front, so the last entries are the first to
// move into "Plus". The list is built on the first call and lives until the program ends, so the
// reference stays valid.
const QList<DesktopHeaderMenuItem>& DesktopHeaderMenu::chipEntries()
{
    static const QList<DesktopHeaderMenuItem> entries = {
        {QStringLiteral("dashboard"), QStringLiteral("Accueil"), LineIcon::dashboardGrid, group("principal")},
        {QStringLiteral("pos"), QStringLiteral("Vente"), LineIcon::pointOfSale, group("principal")},
        {QStringLiteral("produits"), QStringLiteral("Produits"), LineIcon::box, group("principal")},
        {QStringLiteral("stocks"), QStringLiteral("Stock"), LineIcon::warehouse, group("gestion")},
        {QStringLiteral("factures"), QStringLiteral("Ventes"), LineIcon::longReceipt, group("gestion")},
        {QStringLiteral("clients"), QStringLiteral("Clients"), LineIcon::people, group("gestion")},
        {QStringLiteral("caisses"), QStringLiteral("Caisse"), LineIcon::wallet, group("gestion")},
        {QStringLiteral("depenses"), QStringLiteral("Depenses"), LineIcon::banknotes, group("gestion")},
        {QStringLiteral("rapports-operations"), QStringLiteral("Rapport"), LineIcon::chart, group("gestion")},
    };
    return entries;
}

const QList<DesktopHeaderMenuItem>& DesktopHeaderMenu::fixedMoreEntries()
{
    static const QList<DesktopHeaderMenuItem> entries = {
        {QStringLiteral("mouvements-caisse"), QStringLiteral("Mouvements caisse"), LineIcon::swapArrows, std::nullopt},
        {QStringLiteral("depense-categories"), QStringLiteral("Categories depenses"), LineIcon::tag, std::nullopt},
        {QStringLiteral("guides"), QStringLiteral("Guide TiraVend"), LineIcon::book, std::nullopt},
        {QStringLiteral("sandbox"), QStringLiteral("Demonstration"), LineIcon::flask, std::nullopt},
        {QStringLiteral("backup-restore"), QStringLiteral("Sauvegarde"), LineIcon::backup, std::nullopt},
        {QStringLiteral("support"), QStringLiteral("Assistance"), LineIcon::headset, std::nullopt},
        {QStringLiteral("account-status"), QStringLiteral("Compte & Sync"), LineIcon::verifiedUser, std::nullopt},
        {QStringLiteral("settings"), QStringLiteral("Parametres"), LineIcon::gear, std::nullopt},
    };
    return entries;
}

// The width is that of the strip alone, without the arrows and the pill. The limits are tested
// from the widest down and the first one reached wins: 900 misses 1120 and 980 but reaches 850,
// which gives 7.
int DesktopHeaderMenu::chipCountForWidth(int width)
{
    int count = 4;
    if (width >= 1120)
        count = 9;
    else if (width >= 980)
        count = 8;
    else if (width >= 850)
        count = 7;
    else if (width >= 720)
        count = 6;
    else if (width >= 600)
        count = 5;
    // Nine entries match the highest count; the clamp keeps the answer within the list should it
    // become shorter.
    return std::clamp(count, 1, static_cast<int>(chipEntries().size()));
}

QList<DesktopHeaderMenuItem> DesktopHeaderMenu::moreEntries(int chipCount)
{
    // Skips the modules already shown as chips. With 7 chips, "depenses" and "rapports-operations"
    // are left, and the 8 fixed entries make 10. With 9 chips, only the fixed ones remain.
    QList<DesktopHeaderMenuItem> entries = chipEntries().mid(std::clamp(chipCount, 0, int(chipEntries().size())));
    entries.append(fixedMoreEntries());
    return entries;
}

bool DesktopHeaderMenu::eventFilter(QObject* watched, QEvent* event)
{
    // Changing the chips here does not alter the strip's width, because its size policy ignores
    // its content, so one resize does not set off another.
    if (watched == m_strip && event->type() == QEvent::Resize)
        applyChipCount(chipCountForWidth(m_strip->width()));
    // The event is not consumed: the strip must still handle its own resize.
    return QWidget::eventFilter(watched, event);
}

QToolButton* DesktopHeaderMenu::navButton(LineIcon icon, const QString& tooltip, bool enabled)
{
    auto* button = new QToolButton(this);
    // The faded look is chosen here together with the enabled state. Calling setEnabled() later
    // would leave the icon and background colours as they were.
    const QColor color = enabled ? ThemeColors::primary(this) : ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.3);
    button->setIcon(lineIcon(icon, color));
    button->setIconSize({18, 18});
    button->setToolTip(tooltip);
    button->setFixedSize(34, 34);
    button->setEnabled(enabled);
    button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 9px; background: %2; }")
                              .arg(ThemeColors::divider(this).name(),
                                   enabled ? ThemeColors::withOpacity(ThemeColors::primary(this), 0.08).name(QColor::HexArgb)
                                           : QStringLiteral("transparent")));
    return button;
}

QToolButton* DesktopHeaderMenu::chip(const DesktopHeaderMenuItem& item)
{
    auto* button = new QToolButton(m_strip);
    button->setObjectName(QStringLiteral("chip_") + item.routeKey);
    button->setText(asPlainButtonText(item.label));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("routeKey", item.routeKey);
    const bool active = item.routeKey == m_params.activeRoute;
    button->setIcon(lineIcon(item.icon, active ? ThemeColors::primary(this) : ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7)));
    styleChip(button, active);
    // The slot holds its own copy of the key, so a later click does not depend on the item passed
    // in.
    const QString key = item.routeKey;
    connect(button, &QToolButton::clicked, this, [this, key] {
        if (m_params.onSelect)
            m_params.onSelect(key);
    });
    return button;
}

// Serves the chips and "Plus" alike. The "active" property only records the state on the button;
// the colours come from the sheet picked below, which does not select on it.
void DesktopHeaderMenu::styleChip(QToolButton* button, bool active)
{
    const QColor primary = ThemeColors::primary(this);
    const QColor text = ThemeColors::onSurface(this);
    button->setProperty("active", active);
    // The translucent colours are written as HexArgb, since the plain name() drops the alpha and
    // would make them opaque.
    button->setStyleSheet(
        active ? QStringLiteral("QToolButton { background: %1; color: %2; font-weight: 700; border: 1px solid %3; "
                                "border-radius: 10px; padding: 5px 10px; }")
                     .arg(ThemeColors::withOpacity(primary, 0.16).name(QColor::HexArgb), primary.darker(130).name(),
                          ThemeColors::withOpacity(primary, 0.55).name(QColor::HexArgb))
               : QStringLiteral("QToolButton { background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
                                "padding: 5px 10px; } QToolButton:hover { background: %4; }")
                     .arg(ThemeColors::withOpacity(text, 0.04).name(QColor::HexArgb),
                          ThemeColors::withOpacity(text, 0.75).name(QColor::HexArgb),
                          ThemeColors::withOpacity(text, 0.10).name(QColor::HexArgb),
                          ThemeColors::withOpacity(primary, 0.08).name(QColor::HexArgb)));
}

void DesktopHeaderMenu::applyChipCount(int count)
{
    // The strip is resized by the pixel while the count moves in steps, so the sheets and the icon
    // are redone only when a step is crossed. The initial -1 lets the first call through.
    if (count == m_chipCount)
        return;
    m_chipCount = count;
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setVisible(i < count);
    const QList<DesktopHeaderMenuItem> entries = moreEntries(count);
    // "Plus" is highlighted when the active module is inside its menu. With "depenses" active it
    // is lit at 7 chips, but not at 8, where that module has its own chip.
    const bool holdsActive = std::any_of(entries.begin(), entries.end(),
                                         [this](const DesktopHeaderMenuItem& item) { return item.routeKey == m_params.activeRoute; });
    styleChip(m_more, holdsActive);
    const QColor color = holdsActive ? ThemeColors::primary(this) : ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7);
    m_more->setIcon(lineIcon(LineIcon::appsGrid, color));
}

void DesktopHeaderMenu::openMore()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("moreMenu"));
    // The menu deletes itself after closing, and each press builds a new one. m_moreMenu is a
    // QPointer, so it turns null with the deletion instead of dangling.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 32px; padding: 8px 28px 8px 12px; }"));
    const QColor text = ThemeColors::onSurface(this);
    for (const DesktopHeaderMenuItem& item : moreEntries(m_chipCount)) {
        // Qt reads "&" in an action's text as the mark of a shortcut letter, and "Compte & Sync"
        // contains one, hence the conversion.
        QAction* action = menu->addAction(lineIcon(item.icon, text), asPlainButtonText(item.label));
        action->setData(item.routeKey);
        // Checkable comes first, because setChecked() has no effect on an action that is not. Only
        // the active entry can carry a check mark.
        action->setCheckable(item.routeKey == m_params.activeRoute);
        action->setChecked(item.routeKey == m_params.activeRoute);
    }
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        if (m_params.onSelect)
            m_params.onSelect(action->data().toString());
    });
    // Runs when the menu hides, whether or not an entry was chosen, in addition to the call made
    // on opening.
    connect(menu, &QMenu::aboutToHide, this, [] { TrcNavigationGuard::instance().markNavigationIntent(); });
    m_moreMenu = menu;
    TrcNavigationGuard::instance().markNavigationIntent();
    // popup() returns at once, so the choice arrives through the signals connected above. The
    // menu's corner is placed 46 pixels below the top of "Plus", in line with its left edge.
    menu->popup(m_more->mapToGlobal(QPoint(0, 46)));
}

QWidget* DesktopHeaderMenu::connectionPill()
{
    // What the program heard of the server, like the top bar's badge.
    const ConnectionView::Kind kind = ConnectionView::current(m_params.isOnline);
    // Waiting counts as online; the remaining kinds give the red pill with the crossed cloud. The
    // text is the same in both cases.
    const bool online = kind == ConnectionView::Kind::upToDate || kind == ConnectionView::Kind::waiting;
    const QColor color = online ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28);
    auto* pill = new QWidget(this);
    pill->setObjectName(QStringLiteral("connectionPill"));
    pill->setAttribute(Qt::WA_StyledBackground);
    pill->setMaximumWidth(150);
    pill->setStyleSheet(QStringLiteral("#connectionPill { background: %1; border: 1px solid %2; border-radius: 14px; }")
                            .arg(ThemeColors::withOpacity(color, 0.08).name(QColor::HexArgb),
                                 ThemeColors::withOpacity(color, 0.30).name(QColor::HexArgb)));
    auto* row = rowLayout(pill, {10, 4, 12, 4}, 6);
    auto* icon = new QLabel(pill);
    icon->setPixmap(lineIcon(online ? LineIcon::cloudCheck : LineIcon::cloudOff, color).pixmap(16, 16));
    auto* label = new QLabel(QStringLiteral("Point de vente"), pill);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600;"));
    row->addWidget(icon);
    row->addWidget(label, 1);
    return pill;
}
