#include "pages/sync/notifications_page.h"

#include "core/db/local_database.h"
#include "core/notifications/notification_bus.h"
#include "core/notifications/notification_service.h"
#include "core/sync/sync_event_bus.h"
#include "core/sync_engine/sync_engine.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "pages/sync/local_item_card.h"
#include "pages/sync/notification_card.h"
#include "pages/sync/notifications_page_text.h"
#include "pages/sync/sync_status_rows.h"
#include "ui/circular_progress.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/card_panel.h"
#include "widgets/centred_scroll_column.h"
#include "widgets/clear_layout.h"
#include "widgets/label_factory.h"
#include "widgets/queue_metric_card.h"
#include "widgets/rounded_panel.h"
#include "widgets/screen_frame.h"
#include "widgets/tiered_grid.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

constexpr int kNotificationsMaxWidth = 1000;

const QColor kToSendBlue(0x25, 0x63, 0xEB);
const QColor kWaitingAmber(0xF5, 0x9E, 0x0B);
const QColor kToCheckRed(0xDC, 0x26, 0x26);

QString noticeCssColor(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

std::vector<Json> noticeRowMaps(const std::vector<SyncQueueEntry>& entries)
{
    std::vector<Json> maps;
    maps.reserve(entries.size());
    for (const SyncQueueEntry& entry : entries)
        maps.push_back(entry.toMap());
    return maps;
}

// `time`, else `created_at`, else `at`.
QString noticeTime(const Json& record)
{
    for (const char* key : {"time", "created_at", "at"}) {
        const QString value = SyncStatusRows::text(record, key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

} // namespace

NotificationsPage::Sources NotificationsPage::Sources::defaults()
{
    Sources sources;
    sources.startSync = [](bool force, bool pullOnly, QString reason) {
        return SyncEngine::instance().start(force, pullOnly, std::move(reason));
    };
    sources.scheduleSync = [] { SyncEngine::instance().scheduleSync(); };
    sources.notify = &showScreenMessage;
    return sources;
}

NotificationsPage::NotificationsPage(QWidget* parent)
    : NotificationsPage(Sources::defaults(), parent)
{
}

NotificationsPage::NotificationsPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("notificationsPage"));
    m_frame = installScreenFrame(this, buildBody(), QStringLiteral("Messages"), QString(), true);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { launchDetached(load(false)); });

    // Both subscriptions end with the screen: their context is the screen itself.
    NotificationBus::instance().listen(this, [this](const Json&) { launchDetached(load(true)); });
    connect(&SyncEventBus::instance(), &SyncEventBus::eventPublished, this, [this](const SyncEvent& event) {
        if (event.type == QLatin1String("sync_item_start")) {
            m_sending = true;
            showState();
        } else if (event.type == QLatin1String("sync_item_success") || event.type == QLatin1String("error")) {
            launchDetached(load(true));
        }
    });

    showState();
    showLists();
    launchDetached(load(false));
}

NotificationsPage::~NotificationsPage() = default;

QWidget* NotificationsPage::buildBody()
{
    const auto [scroll, columnWidget] =
        centredScrollColumn(QStringLiteral("notificationsScroll"), QStringLiteral("notificationsContent"), kNotificationsMaxWidth);

    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(14);
    column->addWidget(headerCard());

    m_progressLine = cardPanel(this, QStringLiteral("progressLine"));
    auto* progressRow = new QHBoxLayout(m_progressLine);
    progressRow->setContentsMargins(14, 10, 14, 10);
    progressRow->setSpacing(10);
    auto* spinner = new CircularProgress(16, 2, m_progressLine);
    spinner->setColor(ThemeColors::primary(this));
    progressRow->addWidget(spinner);
    m_progressText = plainLabel(QString(), 13, QFont::Medium, ThemeColors::onSurface(this), m_progressLine);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    progressRow->addWidget(m_progressText, 1);
    column->addWidget(m_progressLine);

    auto* counters = new TieredGrid({{700, 3}, {480, 2}}, kGap);
    counters->setObjectName(QStringLiteral("counterGrid"));
    m_toSend = new QueueMetricCard(QStringLiteral("A envoyer"), lineIcon(LineIcon::outbox), kToSendBlue);
    m_toSend->setObjectName(QStringLiteral("toSendCounter"));
    m_waiting = new QueueMetricCard(QStringLiteral("En attente"), lineIcon(LineIcon::hourglass), kWaitingAmber);
    m_waiting->setObjectName(QStringLiteral("waitingCounter"));
    m_toCheck = new QueueMetricCard(QStringLiteral("A verifier"), lineIcon(LineIcon::errorOutline), kToCheckRed);
    m_toCheck->setObjectName(QStringLiteral("toCheckCounter"));
    for (QueueMetricCard* card : {m_toSend, m_waiting, m_toCheck})
        counters->addWidget(card);
    column->addWidget(counters);
    column->addWidget(actionBar());

    const QColor ink = ThemeColors::onSurface(this);
    auto* localTitle = plainLabel(QStringLiteral("Donnees locales"), 17, QFont::Bold, ink, columnWidget);
    column->addWidget(localTitle);
    m_itemsColumn = new QVBoxLayout;
    m_itemsColumn->setSpacing(10);
    column->addLayout(m_itemsColumn);
    auto* noticesTitle = plainLabel(QStringLiteral("Messages recents"), 17, QFont::Bold, ink, columnWidget);
    column->addWidget(noticesTitle);
    m_noticesColumn = new QVBoxLayout;
    m_noticesColumn->setSpacing(10);
    column->addLayout(m_noticesColumn);
    column->addStretch(1);
    return scroll;
}

QWidget* NotificationsPage::headerCard()
{
    auto* panel = cardPanel(this, QStringLiteral("headerCard"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    const QColor primary = ThemeColors::primary(this);
    auto* circle = new RoundedPanel(panel);
    circle->setRadius(-1);
    circle->setColors(ThemeColors::withOpacity(primary, 0.12), Qt::transparent);
    circle->setFixedSize(44, 44);
    auto* centre = new QHBoxLayout(circle);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(iconLabel(lineIcon(LineIcon::bell), 24, primary, circle), 0, Qt::AlignCenter);
    row->addWidget(circle);
    row->addLayout(titleBlock(QStringLiteral("Notifications"), 20, QStringLiteral("Messages et envois locaux"), 0.7, 2,
                              panel),
                   1);
    auto* pill = new RoundedPanel(panel);
    pill->setRadius(-1);
    pill->setColors(ThemeColors::withOpacity(primary, 0.12), Qt::transparent);
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(10, 4, 10, 4);
    pillRow->addWidget(plainLabel(QStringLiteral("Local"), 12, QFont::DemiBold, primary, pill));
    row->addWidget(pill, 0, Qt::AlignVCenter);
    return panel;
}

QWidget* NotificationsPage::actionBar()
{
    auto* panel = cardPanel(this, QStringLiteral("actionBar"));
    const QColor primary = ThemeColors::primary(this);
    const QColor ink = ThemeColors::onSurface(this);
    panel->setStyleSheet(
        QStringLiteral("QPushButton { border-radius: 12px; padding: 9px 16px; font-weight: 600; }"
                       "QPushButton#syncNowButton { background: %1; color: %2; border: none; }"
                       "QPushButton#clearMessagesButton { background: transparent; color: %1; border: 1px solid %1; }"
                       "QPushButton:disabled, QPushButton#clearMessagesButton:disabled { background: %3; color: %4;"
                       " border: 1px solid %3; }")
            .arg(noticeCssColor(primary), noticeCssColor(ThemeColors::onPrimary(this)), noticeCssColor(ThemeColors::withOpacity(ink, 0.08)),
                 noticeCssColor(ThemeColors::withOpacity(ink, 0.4))));
    auto* wrapHost = new QWidget(panel);
    auto* wrap = new WrapLayout(10, wrapHost);
    wrap->setContentsMargins(0, 0, 0, 0);
    m_actionText = plainLabel(QString(), 14, QFont::DemiBold, ink, panel);
    m_actionText->setObjectName(QStringLiteral("actionText"));
    m_syncNowButton = new QPushButton(QStringLiteral("Envoyer maintenant"));
    m_syncNowButton->setObjectName(QStringLiteral("syncNowButton"));
    m_syncNowButton->setCursor(Qt::PointingHandCursor);
    m_clearButton = new QPushButton(QStringLiteral("Effacer messages"));
    m_clearButton->setObjectName(QStringLiteral("clearMessagesButton"));
    m_clearButton->setIcon(lineIcon(LineIcon::doubleCheck, primary));
    m_clearButton->setCursor(Qt::PointingHandCursor);
    wrap->addWidget(m_syncNowButton);
    wrap->addWidget(m_clearButton);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    column->addWidget(m_actionText);
    column->addWidget(wrapHost);
    connect(m_syncNowButton, &QPushButton::clicked, this, [this] { launchDetached(syncNow()); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { launchDetached(clearNotifications()); });
    return panel;
}

QWidget* NotificationsPage::progressCard()
{
    auto* panel = cardPanel(this, QStringLiteral("progressCard"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 18, 16, 18);
    auto* bar = new QProgressBar(panel);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    column->addWidget(bar);
    return panel;
}

QWidget* NotificationsPage::emptyCard(const QString& objectName, LineIcon icon, const QString& title,
                                      const QString& text)
{
    auto* panel = cardPanel(this, objectName);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(18, 20, 18, 20);
    column->setSpacing(6);
    const QColor ink = ThemeColors::onSurface(this);
    column->addWidget(iconLabel(lineIcon(icon), 32, ThemeColors::primary(this), panel), 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(title, 15, QFont::Bold, ink, panel), 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(text, 13, QFont::Normal, ThemeColors::withOpacity(ink, 0.7), panel), 0, Qt::AlignHCenter);
    return panel;
}

qint64 NotificationsPage::count(const char* key) const
{
    return NotificationsPageText::_toInt(m_counts.value(key, Json()));
}

void NotificationsPage::showState()
{
    m_progressLine->setVisible(m_refreshing || m_sending);
    m_progressText->setText(m_sending ? QStringLiteral("Envoi des donnees locales...")
                                      : QStringLiteral("Synchronisation..."));
    m_toSend->setCount(count("pending"));
    m_waiting->setCount(count("waiting_dependency") + count("retry_waiting"));
    m_toCheck->setCount(count("failed") + count("failed_final"));
    m_actionText->setText(m_sending ? QStringLiteral("Envoi en cours...") : QStringLiteral("Vous gardez le controle"));
    m_syncNowButton->setEnabled(!m_sending);
    m_syncNowButton->setText(m_sending ? QStringLiteral("Envoi...") : QStringLiteral("Envoyer maintenant"));
    m_syncNowButton->setIcon(lineIcon(m_sending ? LineIcon::sync : LineIcon::cloudUpload, ThemeColors::onPrimary(this)));
    m_clearButton->setEnabled(!m_notifications.empty());
}

void NotificationsPage::showLists()
{
    clearLayout(m_itemsColumn);
    clearLayout(m_noticesColumn);
    const bool waitingForFirst = m_loading && m_items.empty() && m_notifications.empty();
    if (waitingForFirst) {
        m_itemsColumn->addWidget(progressCard());
        m_noticesColumn->addWidget(progressCard());
    }
    if (m_loading)
        return;
    if (m_items.empty()) {
        m_itemsColumn->addWidget(emptyCard(QStringLiteral("noItemsCard"), LineIcon::cloudCheck,
                                           QStringLiteral("Aucune donnee en attente"),
                                           QStringLiteral("Vos donnees locales sont pretes.")));
    }
    for (std::size_t i = 0; i < m_items.size() && i < static_cast<std::size_t>(kItemsShown); ++i) {
        const Json item = m_items[i];
        m_itemsColumn->addWidget(new LocalItemCard(item, [this, item] { launchDetached(retryItem(item)); }));
    }
    if (m_notifications.empty()) {
        m_noticesColumn->addWidget(emptyCard(QStringLiteral("noNoticesCard"), LineIcon::bell,
                                             QStringLiteral("Aucun message"),
                                             QStringLiteral("Les messages importants apparaitront ici.")));
    }
    for (const Json& record : m_notifications) {
        const Json id = record.value("id", Json());
        m_noticesColumn->addWidget(new NotificationCard(record, [this, id] { launchDetached(removeNotification(id)); }));
    }
}

void NotificationsPage::tell(Message kind, const QString& text)
{
    m_sources.notify(this, kind, text);
}

QCoro::Task<> NotificationsPage::load(bool silent)
{
    QPointer<NotificationsPage> self(this);
    if (!silent) {
        if (!m_items.empty() || !m_notifications.empty())
            m_refreshing = true;
        else
            m_loading = true;
        showState();
        showLists();
    }
    bool failed = false;
    try {
        LocalDatabase& db = LocalDatabase::instance();
        const Json stored = co_await NotificationService::instance().getAll();
        Json counts = co_await db.syncQueue().getSyncQueueCounts();
        const std::vector<Json> due = noticeRowMaps(co_await db.syncQueue().getPendingSyncItems(kReadLimit));
        std::vector<std::vector<Json>> lists;
        for (const char* status : {"failed", "error", "blocked", "waiting_dependency"})
            lists.push_back(
                noticeRowMaps(co_await db.syncQueue().getSyncItemsByStatus(QString::fromLatin1(status), kReadLimit)));
        lists.push_back(due);
        std::vector<Json> items = SyncStatusRows::mergeById(lists);
        std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
            return SyncStatusRows::text(a, "created_at") > SyncStatusRows::text(b, "created_at");
        });
        std::vector<Json> notices;
        if (stored.is_array())
            notices.assign(stored.begin(), stored.end());
        std::stable_sort(notices.begin(), notices.end(),
                         [](const Json& a, const Json& b) { return noticeTime(a) > noticeTime(b); });
        if (!self)
            co_return;
        if (notices.size() > static_cast<std::size_t>(kNoticeLimit))
            notices.resize(kNoticeLimit);
        if (items.size() > static_cast<std::size_t>(kItemLimit))
            items.resize(kItemLimit);
        m_counts = std::move(counts);
        m_notifications = std::move(notices);
        m_items = std::move(items);
        m_sending = count("syncing") > 0;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        tell(Message::error, QStringLiteral("Impossible de charger les messages."));
    if (!silent) {
        m_loading = false;
        m_refreshing = false;
    }
    showState();
    showLists();
    emit loadFinished();
}

QCoro::Task<> NotificationsPage::syncNow()
{
    if (m_sending)
        co_return;
    QPointer<NotificationsPage> self(this);
    m_sending = true;
    showState();
    bool failed = false;
    try {
        const Json result = co_await m_sources.startSync(true, false, QStringLiteral("manual"));
        if (!self)
            co_return;
        const bool ok = result.value("ok", Json()) == Json(true);
        const qint64 sent = NotificationsPageText::_toInt(result.value("sent", Json()));
        const qint64 remaining = NotificationsPageText::_toInt(result.value("remaining", Json()));
        if (ok && sent >= 1 && remaining == 0) {
            tell(Message::success, QString::number(sent) + QStringLiteral(" donnee(s) confirmee(s) par le serveur."));
        } else if (sent > 0 || remaining > 0) {
            tell(Message::info, QString::number(sent) + QStringLiteral(" donnee(s) confirmee(s), ")
                                    + QString::number(remaining) + QStringLiteral(" encore en attente."));
        } else {
            tell(Message::info, QStringLiteral("Aucune donnee locale na recu de nouvelle confirmation serveur."));
        }
        co_await load(true);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        tell(Message::error, QStringLiteral("Impossible de lancer lenvoi maintenant."));
    m_sending = false;
    showState();
}

QCoro::Task<> NotificationsPage::clearNotifications()
{
    QPointer<NotificationsPage> self(this);
    bool failed = false;
    try {
        co_await NotificationService::instance().clearAll();
        if (!self)
            co_return;
        co_await load(true);
        if (!self)
            co_return;
        tell(Message::success, QStringLiteral("Messages effaces."));
    } catch (const std::exception&) {
        failed = true;
    }
    if (self && failed)
        tell(Message::error, QStringLiteral("Impossible deffacer les messages."));
}

QCoro::Task<> NotificationsPage::removeNotification(Json id)
{
    const qint64 value = NotificationsPageText::_toInt(id);
    if (value <= 0)
        co_return;
    QPointer<NotificationsPage> self(this);
    try {
        co_await NotificationService::instance().remove(value);
        if (!self)
            co_return;
        co_await load(true);
    } catch (const std::exception&) {
        // Removing one notice is a convenience: the list simply stays as it was.
    }
}

QCoro::Task<> NotificationsPage::retryItem(Json item)
{
    const QString id = SyncStatusRows::text(item, "id");
    if (id.isEmpty())
        co_return;
    QPointer<NotificationsPage> self(this);
    const std::function<void()> scheduleSync = m_sources.scheduleSync;
    bool failed = false;
    try {
        const qint64 retries = NotificationsPageText::_toInt(item.value("retries", Json())) + 1;
        // Due times are compared in UTC: a local stamp would leave the item waiting east of UTC.
        const QDateTime now = Clock::instance().now().toUTC();
        co_await LocalDatabase::instance().syncQueue().incrementSyncItemRetry(id, now, retries);
        scheduleSync();
        if (!self)
            co_return;
        tell(Message::success, QStringLiteral("Reessai programme."));
        co_await load(true);
    } catch (const std::exception&) {
        failed = true;
    }
    if (self && failed)
        tell(Message::error, QStringLiteral("Impossible de reessayer maintenant."));
}
