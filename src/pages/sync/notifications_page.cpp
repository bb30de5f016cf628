/*
 * Shows the queue rows and the stored notices, and runs the actions on them. The constructor
 * subscribes to both buses and then builds the widgets once; after that only the two card columns
 * are emptied and refilled. Snapshots arrive through keep(), which replaces both vectors, and the
 * show methods draw from those vectors and the busy and loading flags. Each action is a coroutine
 * that goes through the queue service, so the page may be closed while one is waiting.
 */
#include "pages/sync/notifications_page.h"

#include "core/notifications/notification_bus.h"
#include "core/sync/sync_event_bus.h"
#include "core/utils/async_task.h"
#include "pages/sync/local_item_card.h"
#include "pages/sync/notification_card.h"
#include "pages/sync/queue_card_parts.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/card_panel.h"
#include "widgets/clear_layout.h"
#include "widgets/label_factory.h"
#include "widgets/tiered_grid.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kNotificationsMaxWidth = 1000;

} // namespace

NotificationsPage::NotificationsPage(SyncQueueScreenService& queue, ScreenNotifier notify, QWidget* parent)
    : QueueScreen(queue, std::move(notify), &SyncQueueScreenService::readMessages,
                  QStringLiteral("Impossible de charger les messages."), parent)
{
    setObjectName(QStringLiteral("notificationsPage"));
    // Both subscriptions end with the screen: their context is the screen itself. They come
    // before the first load so that the screen hears a bus event before the notice store records it.
    NotificationBus::instance().listen(this, [this](const Json&) { launchDetached(load(true)); });
    // A start event marks the screen busy without reading anything; a success or an error reads
    // the lists again. Other event types are ignored.
    connect(&SyncEventBus::instance(), &SyncEventBus::eventPublished, this, [this](const SyncEvent& event) {
        if (event.type == QLatin1String("sync_item_start"))
            setBusy(true);
        else if (event.type == QLatin1String("sync_item_success") || event.type == QLatin1String("error"))
            launchDetached(load(true));
    });
    // buildBody() runs first, as an argument, so the widget pointers that showBusy() and
    // showLists() use without a null test are set before startScreen() begins.
    startScreen(buildBody(), QStringLiteral("Messages"));
}

NotificationsPage::~NotificationsPage() = default;

QWidget* NotificationsPage::buildBody()
{
    // scrollColumn() gives back two things: the column to fill, as its result, and the outer
    // widget through this pointer. The outer widget is what this method returns.
    QWidget* scroll = nullptr;
    QVBoxLayout* column = scrollColumn(QStringLiteral("notificationsScroll"), QStringLiteral("notificationsContent"),
                                       kNotificationsMaxWidth, headerCard(), &scroll);

    // The line stays in the column for good; showBusy() sets its text and shows or hides it.
    m_progressLine = cardPanel(this, QStringLiteral("progressLine"));
    auto* progressRow = rowLayout(m_progressLine, {14, 10, 14, 10}, 10);
    auto* spinner = new CircularProgress(16, 2, m_progressLine);
    spinner->setColor(ThemeColors::primary(this));
    progressRow->addWidget(spinner);
    m_progressText = plainLabel(QString(), 13, QFont::Medium, ThemeColors::onSurface(this), m_progressLine);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    progressRow->addWidget(m_progressText, 1);
    column->addWidget(m_progressLine);

    auto* counters = new TieredGrid({{700, 3}, {480, 2}}, kGap);
    counters->setObjectName(QStringLiteral("counterGrid"));
    addQueueMetrics(counters, QStringLiteral("toSendCounter"), QStringLiteral("waitingCounter"),
                    QStringLiteral("toCheckCounter"));
    column->addWidget(counters);
    column->addWidget(actionBar());

    m_itemsColumn = addSection(column, QStringLiteral("Donnees locales"));
    m_noticesColumn = addSection(column, QStringLiteral("Messages recents"));
    // The closing stretch takes the spare height, so short lists stay at the top instead of
    // spreading out.
    column->addStretch(1);
    return scroll;
}

QWidget* NotificationsPage::headerCard()
{
    auto* panel = cardPanel(this, QStringLiteral("headerCard"));
    auto* row = rowLayout(panel, {16, 14, 16, 14}, 12);
    row->addWidget(iconCircle(panel, LineIcon::bell, ThemeColors::primary(this), 44, 24));
    row->addLayout(titleBlock(QStringLiteral("Notifications"), 20, QStringLiteral("Messages et envois locaux"), 0.7, 2,
                              panel),
                   1);
    row->addWidget(pill(QStringLiteral("Local"), panel), 0, Qt::AlignVCenter);
    return panel;
}

QWidget* NotificationsPage::actionBar()
{
    auto* panel = cardPanel(this, QStringLiteral("actionBar"));
    // The rules find the buttons by object name, so the names set below must stay the same as
    // here. The clear button's disabled state is listed by name because a selector with an id
    // outranks one without, whatever their order.
    panel->setStyleSheet(actionStyle(
        QStringLiteral("QPushButton#syncNowButton { background: %1; color: %2; border: none; }"
                       "QPushButton#clearMessagesButton { background: transparent; color: %1; border: 1px solid %1; }"
                       "QPushButton:disabled, QPushButton#clearMessagesButton:disabled { background: %3; color: %4;"
                       " border: 1px solid %3; }")));
    auto* wrapHost = new QWidget(panel);
    auto* wrap = new WrapLayout(10, wrapHost);
    wrap->setContentsMargins(0, 0, 0, 0);
    m_actionText = plainLabel(QString(), 14, QFont::DemiBold, ThemeColors::onSurface(this), panel);
    m_actionText->setObjectName(QStringLiteral("actionText"));
    m_syncNowButton = new QPushButton(QStringLiteral("Envoyer maintenant"));
    m_syncNowButton->setObjectName(QStringLiteral("syncNowButton"));
    m_syncNowButton->setCursor(Qt::PointingHandCursor);
    m_clearButton = new QPushButton(QStringLiteral("Effacer messages"));
    m_clearButton->setObjectName(QStringLiteral("clearMessagesButton"));
    m_clearButton->setIcon(lineIcon(LineIcon::doubleCheck, ThemeColors::primary(this)));
    m_clearButton->setCursor(Qt::PointingHandCursor);
    wrap->addWidget(m_syncNowButton);
    wrap->addWidget(m_clearButton);
    auto* column = columnLayout(panel, {16, 14, 16, 14}, 10);
    column->addWidget(m_actionText);
    column->addWidget(wrapHost);
    connect(m_syncNowButton, &QPushButton::clicked, this, [this] { launchDetached(syncNow()); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { launchDetached(clearNotifications()); });
    return panel;
}

// Replaces both lists whole and draws nothing; showAll() does that from the new content.
void NotificationsPage::keep(Snapshot snapshot)
{
    m_notifications = std::move(snapshot.notices);
    m_items = std::move(snapshot.rows);
}

// With at least one row or notice held, a load only raises m_refreshing, so the cards stay and the
// progress line tells of the reload. The base version would make showLists() empty the columns.
// When both lists are empty there is nothing to keep, so a later reload of an empty screen takes
// the base path again.
void NotificationsPage::startLoading()
{
    if (!m_items.empty() || !m_notifications.empty())
        m_refreshing = true;
    else
        QueueScreen::startLoading();
}

void NotificationsPage::stopLoading()
{
    // Both states are cleared without asking which one was set: keep() may have filled the lists
    // since startLoading(), so testing them again could choose the wrong branch.
    QueueScreen::stopLoading();
    m_refreshing = false;
}

void NotificationsPage::showAll()
{
    showQueueMetrics(false);
    showBusy();
    showLists();
}

void NotificationsPage::showBusy()
{
    // Sending and quiet reloading share this line, and sending wins: with both flags set the text
    // is the one for sending, with only m_refreshing it is "Synchronisation...".
    m_progressLine->setVisible(m_refreshing || busy());
    m_progressText->setText(busy() ? QStringLiteral("Envoi des donnees locales...")
                                   : QStringLiteral("Synchronisation..."));
    showSendNow(m_syncNowButton, m_actionText, QStringLiteral("Vous gardez le controle"));
    m_clearButton->setEnabled(!m_notifications.empty());
}

// Redraws both columns from nothing, so it can be called at any time after buildBody(). Each
// section ends up with a progress card, an empty card or its records.
void NotificationsPage::showLists()
{
    clearLayout(m_itemsColumn);
    clearLayout(m_noticesColumn);
    const bool waitingForFirst = isLoading() && m_items.empty() && m_notifications.empty();
    if (waitingForFirst) {
        m_itemsColumn->addWidget(progressCard(QStringLiteral("progressCard")));
        m_noticesColumn->addWidget(progressCard(QStringLiteral("progressCard")));
    }
    // Leaves before the empty cards are reached: until the load ends, an empty list does not yet
    // mean that nothing is waiting.
    if (isLoading())
        return;
    const QColor primary = ThemeColors::primary(this);
    if (m_items.empty()) {
        m_itemsColumn->addWidget(emptyCard({QStringLiteral("noItemsCard"), LineIcon::cloudCheck, 32, primary,
                                            QStringLiteral("Aucune donnee en attente"), 15,
                                            QStringLiteral("Vos donnees locales sont pretes."), 20}));
    }
    // Only the first kItemsShown rows get a card: with 6 rows the loop stops at i = 4 and the last
    // two are not drawn. The notices below have no such limit.
    for (std::size_t i = 0; i < m_items.size() && i < static_cast<std::size_t>(kItemsShown); ++i) {
        // The row is copied into the callback because keep() replaces m_items on a reload; a
        // reference or an index could then point to freed memory or to another row.
        const Json item = m_items[i];
        m_itemsColumn->addWidget(new LocalItemCard(item, [this, item] { launchDetached(retryItem(item)); }));
    }
    if (m_notifications.empty()) {
        m_noticesColumn->addWidget(emptyCard({QStringLiteral("noNoticesCard"), LineIcon::bell, 32, primary,
                                              QStringLiteral("Aucun message"),
                                              15, QStringLiteral("Les messages importants apparaitront ici."), 20}));
    }
    for (const Json& record : m_notifications) {
        // The id stays a Json value, so a number and a text both reach the service in their own
        // type; a record without one gives null.
        const Json id = record.value("id", Json());
        m_noticesColumn->addWidget(new NotificationCard(record, [this, id] { launchDetached(removeNotification(id)); }));
    }
}

QCoro::Task<> NotificationsPage::syncNow()
{
    // The lambda starts nothing by itself: sending begins when runAction() calls it. It lives in
    // this coroutine's frame, so it is still there for the whole wait.
    const std::function<QCoro::Task<Note>()> work = [this] { return m_queue.sendNow(true); };
    co_await runAction(work, true);
}

QCoro::Task<> NotificationsPage::clearNotifications()
{
    // The page can be destroyed during a wait while this coroutine goes on. The QPointer then
    // turns null, whereas `this` would dangle, so it is tested after each wait before a member is
    // used.
    QPointer<NotificationsPage> self(this);
    const Note note = co_await m_queue.clearNotices();
    if (!self)
        co_return;
    // The list is read again before the success is told.
    if (note.reload)
        co_await load(true);
    // load() was a second wait, so the test is needed again. A note that asks for no reload comes
    // straight here.
    if (self)
        tell(note);
}

// The id is taken by value so that the coroutine frame holds it; a reference could dangle once the
// first wait suspends. If nothing was removed, the list is left as it is and no message is shown.
QCoro::Task<> NotificationsPage::removeNotification(Json id)
{
    QPointer<NotificationsPage> self(this);
    const bool removed = co_await m_queue.removeNotice(std::move(id));
    if (removed && self)
        co_await load(true);
}

QCoro::Task<> NotificationsPage::retryItem(Json item)
{
    // The row moves into the function, which this frame keeps until runAction() ends, so it
    // outlives the card whose button was clicked.
    const std::function<QCoro::Task<Note>()> work = [this, item = std::move(item)] { return m_queue.retryItem(item); };
    co_await runAction(work, false);
}
