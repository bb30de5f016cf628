/*
 * Builds the bar at the top of a screen: logo, titles, connection badge, an optional action, then
 * the sync, notifications and profile buttons. The constructor makes the parts once, and later
 * changes come through refreshStatus for the connection badge, refreshSyncBadge for the pending
 * count and applyWidth for the texts that need room. Notifier signals drive the first two, resizes
 * the third. The notifications button and the profile menu go to callbacks in m_params, while the
 * sync button opens its page itself. Guests get no connection badge, so its pointers stay null and
 * must be tested.
 */
#include "widgets/top_bar.h"

#include "core/network/connection_state.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_notifier.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/theme_colors.h"
#include "ui/trc_navigation_guard.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace {

QColor statusColor(const QWidget* widget, ConnectionView::Kind kind)
{
    const bool dark = widget && ThemeColors::isDark(widget);
    switch (kind) {
    case ConnectionView::Kind::upToDate:
        return dark ? QColor(0x66, 0xbb, 0x6a) : QColor(0x2e, 0x7d, 0x32);
    case ConnectionView::Kind::waiting:
        return dark ? QColor(0xff, 0xb7, 0x4d) : QColor(0xb2, 0x6a, 0x00);
    case ConnectionView::Kind::offline:
    case ConnectionView::Kind::sessionExpired:
        break;
    }
    // lighter(100) leaves the red unchanged. On dark, 0xc6 is 198 and 198 × 1.4 = 277 passes 255,
    // so Qt takes the excess off the saturation and the red turns paler.
    return QColor(0xc6, 0x28, 0x28).lighter(dark ? 140 : 100);
}

} // namespace

TopBar::TopBar(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(kHeight);
    // A plain QWidget subclass paints a style sheet background only with this attribute. The
    // #topBar selector keeps the rule off the children.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#topBar { background: %1; border-bottom: 1px solid %2; }")
                      .arg(ThemeColors::surface(this).name(), ThemeColors::divider(this).name()));

    auto* row = rowLayout(this, {6, 7, 6, 7}, 0);
    row->addWidget(logo());
    row->addSpacing(10);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = new QLabel(m_params.title, this);
    title->setObjectName(QStringLiteral("topBarTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    title->setMinimumWidth(0);
    // Ignored drops the title's own width hint, so a long title is cut instead of pushing the
    // buttons out of the bar.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subtitle = new QLabel(QStringLiteral("Point de vente"), this);
    m_subtitle->setObjectName(QStringLiteral("topBarSubtitle"));
    m_subtitle->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;")
                                  .arg(ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6).name(QColor::HexArgb)));
    titles->addStretch(1);
    titles->addWidget(title);
    titles->addWidget(m_subtitle);
    titles->addStretch(1);
    row->addLayout(titles, 1);

    if (!SessionManager::isGuest())
        row->addWidget(statusBadge());
    if (m_params.action != nullptr) {
        row->addSpacing(4);
        // Makes the bar the owner: the action is deleted with it.
        m_params.action->setParent(this);
        row->addWidget(m_params.action);
        row->addSpacing(2);
    }
    row->addWidget(syncButton());
    QToolButton* notifications = iconButton(lineIcon(LineIcon::bell, ThemeColors::onSurface(this)), QStringLiteral("Notifications"));
    notifications->setObjectName(QStringLiteral("notificationsButton"));
    connect(notifications, &QToolButton::clicked, this, [this] {
        if (m_params.onNotifications)
            m_params.onNotifications();
    });
    row->addWidget(notifications);
    row->addWidget(profileButton());
    row->addSpacing(6);

    // refreshSyncBadge uses m_syncBadge without a test, so syncButton() must have run before this
    // point.
    connect(&SyncCountsNotifier::instance(), &SyncCountsNotifier::changed, this, &TopBar::refreshSyncBadge);
    connect(&SyncCountsNotifier::instance(), &SyncCountsNotifier::changed, this, &TopBar::refreshStatus);
    refreshSyncBadge();
    applyWidth();
}

QString TopBar::pendingBadgeText(qint64 pending)
{
    // Zero and negative counts give an empty text, which hides the badge; 99 stays "99" and 100
    // becomes "99+".
    if (pending <= 0)
        return {};
    return pending <= 99 ? QString::number(pending) : QStringLiteral("99+");
}

QSize TopBar::sizeHint() const
{
    return {QWidget::sizeHint().width(), kHeight};
}

void TopBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyWidth();
}

QWidget* TopBar::logo()
{
    auto* square = new QLabel(this);
    square->setObjectName(QStringLiteral("topBarLogo"));
    square->setFixedSize(34, 34);
    square->setAlignment(Qt::AlignCenter);
    const QColor primary = ThemeColors::primary(this);
    // The tint needs HexArgb, since name() alone drops the alpha and would give a solid fill.
    square->setStyleSheet(QStringLiteral("#topBarLogo { background: %1; border-radius: 9px; color: %2; font-weight: 900; "
                                         "font-size: 17px; }")
                              .arg(ThemeColors::withOpacity(primary, 0.12).name(QColor::HexArgb), primary.name()));
    // A missing resource gives a null pixmap, hence the letter. Otherwise the image fills the
    // square and its longer side overflows: 200 × 100 becomes 68 × 34 and the middle is shown.
    const QPixmap image(QStringLiteral(":/assets/logo.png"));
    if (image.isNull())
        square->setText(QStringLiteral("T"));
    else
        square->setPixmap(image.scaled(34, 34, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return square;
}

QWidget* TopBar::statusBadge()
{
    m_statusChip = new QWidget(this);
    m_statusChip->setObjectName(QStringLiteral("connectionBadge"));
    m_statusChip->setAttribute(Qt::WA_StyledBackground);
    auto* row = rowLayout(m_statusChip, {8, 4, 10, 4}, 6);
    m_statusIcon = new QLabel(m_statusChip);
    m_statusLabel = new QLabel(m_statusChip);
    m_statusLabel->setObjectName(QStringLiteral("connectionText"));
    row->addWidget(m_statusIcon);
    row->addWidget(m_statusLabel);
    // The badge follows what the program hears of the server, not the screen's last load.
    connect(&ConnectionState::instance(), &ConnectionState::changed, this, &TopBar::refreshStatus);
    // Fills the badge now, as the signals only report later changes.
    refreshStatus();
    return m_statusChip;
}

void TopBar::refreshStatus()
{
    // The sync counts signal is connected for guests too, who have no badge.
    if (m_statusChip == nullptr)
        return;
    const ConnectionView::Kind kind = ConnectionView::current(m_params.isOnline);
    const QColor color = statusColor(this, kind);
    m_statusChip->setStyleSheet(
        QStringLiteral("#connectionBadge { background: %1; border: 1px solid %2; border-radius: 13px; }")
            .arg(ThemeColors::withOpacity(color, 0.10).name(QColor::HexArgb),
                 ThemeColors::withOpacity(color, 0.35).name(QColor::HexArgb)));
    // Waiting counts as reached: it keeps the cloud with the check and is told from up to date by
    // its colour.
    const bool reached = kind == ConnectionView::Kind::upToDate || kind == ConnectionView::Kind::waiting;
    m_statusIcon->setPixmap(lineIcon(reached ? LineIcon::cloudCheck : LineIcon::cloudOff, color).pixmap(16, 16));
    m_statusLabel->setText(ConnectionView::label(kind));
    m_statusLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(color.name()));
}

QToolButton* TopBar::iconButton(const QIcon& icon, const QString& tooltip)
{
    auto* button = new QToolButton(this);
    button->setIcon(icon);
    button->setIconSize({20, 20});
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setFixedSize(38, 38);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton* TopBar::syncButton()
{
    QToolButton* button = iconButton(lineIcon(LineIcon::sync, ThemeColors::onSurface(this)), QStringLiteral("Etat des donnees"));
    button->setObjectName(QStringLiteral("syncButton"));
    button->setIconSize({16, 16});
    m_syncBadge = new QLabel(button);
    m_syncBadge->setObjectName(QStringLiteral("syncBadge"));
    m_syncBadge->setAlignment(Qt::AlignCenter);
    m_syncBadge->setStyleSheet(QStringLiteral("#syncBadge { background: #d32f2f; color: white; border-radius: 8px; "
                                              "font-size: 9px; font-weight: 700; padding: 0 3px; }"));
    // Lets a click on the badge reach the button beneath it.
    m_syncBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(button, &QToolButton::clicked, this, &TopBar::openSyncStatus);
    return button;
}

void TopBar::refreshSyncBadge()
{
    const QString text = pendingBadgeText(SyncCountsNotifier::instance().count("pending"));
    m_syncBadge->setText(text);
    m_syncBadge->setVisible(!text.isEmpty());
    // The badge sits in no layout, so it is sized and placed by hand. A narrow text is widened to
    // 16, and x is then 38 − 16 − 1 = 21 in the 38 wide button; a wider badge grows to the left.
    m_syncBadge->adjustSize();
    m_syncBadge->resize(std::max(16, m_syncBadge->width()), 16);
    m_syncBadge->move(38 - m_syncBadge->width() - 1, 2);
}

void TopBar::openSyncStatus()
{
    // Opened directly: the sync screen is always reachable, even right after another page.
    NavigationStack* stack = NavigationStack::of(this);
    QWidget* page = RouteKeyRegistry::instance().build(ShellScreenKeys::syncStatus, {m_params.isOnline});
    // The page is built before the stack is tested, so it must be deleted when there is no stack;
    // deleting a null page does nothing.
    if (stack == nullptr || page == nullptr) {
        delete page;
        return;
    }
    launchDetached(stack->push(page, ShellScreenKeys::syncStatus));
}

QToolButton* TopBar::profileButton()
{
    auto* button = iconButton(lineIcon(LineIcon::person, ThemeColors::primary(this)), QStringLiteral("Profil"));
    button->setObjectName(QStringLiteral("profileButton"));
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 17px; border: none; }")
                              .arg(ThemeColors::withOpacity(ThemeColors::primary(this), 0.12).name(QColor::HexArgb)));
    // Replaces the 38 set by iconButton: with a side of 34, the radius of 17 gives a full circle.
    button->setFixedSize(34, 34);
    m_profileMenu = new QMenu(button);
    m_profileMenu->setObjectName(QStringLiteral("profileMenu"));
    m_profileMenu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 32px; padding: 8px 24px 8px 16px; }"));
    QAction* profile = m_profileMenu->addAction(QStringLiteral("Profil"));
    // The wording is chosen once, at construction; both choices lead to runLogout.
    QAction* exit = m_profileMenu->addAction(SessionManager::isGuest() ? QStringLiteral("Se connecter")
                                                                       : QStringLiteral("Se deconnecter"));
    profile->setObjectName(QStringLiteral("profileAction"));
    exit->setObjectName(QStringLiteral("exitAction"));
    connect(profile, &QAction::triggered, this, [this] {
        if (m_params.onProfile)
            m_params.onProfile();
    });
    connect(exit, &QAction::triggered, this, [this] { launchDetached(runLogout()); });
    connect(m_profileMenu, &QMenu::aboutToShow, this, [] { TrcNavigationGuard::instance().markNavigationIntent(); });
    connect(m_profileMenu, &QMenu::aboutToHide, this, [] { TrcNavigationGuard::instance().markNavigationIntent(); });
    connect(button, &QToolButton::clicked, this, [this, button] {
        // Lines up the right edges: a menu 150 wide opens at x = 34 − 150 = −116 from the button,
        // and 14 below its bottom. The size hint stands in for the width, which is not settled
        // before the first showing.
        m_profileMenu->popup(button->mapToGlobal(QPoint(button->width() - m_profileMenu->sizeHint().width(), 48)));
    });
    return button;
}

QCoro::Task<> TopBar::runLogout()
{
    if (!m_params.onLogout) {
        AppFeedbackService::instance().showSuccess(this, QStringLiteral("Deconnecte"), std::chrono::seconds(3));
        co_return;
    }
    // The bar may be gone when the callback ends (the logout replaces the pages).
    QPointer<TopBar> self(this);
    // Copied into the coroutine, because m_params goes away with the bar while the callback may
    // still be suspended.
    LogoutCallback onLogout = m_params.onLogout;
    // The menu action launches this detached and does not await it, so a failure has to be handled
    // here.
    try {
        co_await onLogout();
    } catch (...) { // shown to the user
        AppFeedbackService::instance().showError(self, currentExceptionMessage(), std::chrono::seconds(kErrorSeconds));
    }
}

void TopBar::applyWidth()
{
    // Measures the window, not the bar, so the threshold is about the whole frame. Below it the
    // badge keeps its icon and loses its text.
    const bool wide = window()->width() >= kSubtitleMinWidth;
    m_subtitle->setVisible(wide);
    if (m_statusLabel != nullptr)
        m_statusLabel->setVisible(wide);
}
