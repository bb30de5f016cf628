#include "pages/sync/sync_status_page.h"

#include "core/cache/cache_refresh_service.h"
#include "core/db/local_database.h"
#include "core/sync_engine/sync_engine.h"
#include "core/utils/async_task.h"
#include "core/utils/clock.h"
#include "pages/sync/sync_status_item_card.h"
#include "pages/sync/sync_status_rows.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/card_panel.h"
#include "widgets/centred_scroll_column.h"
#include "widgets/clear_layout.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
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

#include <chrono>
#include <exception>

using namespace std::chrono_literals;

namespace {

constexpr int kSyncStatusMaxWidth = 1100;
constexpr int kPlaceholders = 3;
constexpr auto kStaleOnOpening = 60s;

const QColor kQueueToSendBlue(0x25, 0x63, 0xEB);
const QColor kQueueWaitingAmber(0xF5, 0x9E, 0x0B);
const QColor kQueueToCheckRed(0xDC, 0x26, 0x26);
const QColor kQueueConfirmedGreen(0x1E, 0x8E, 0x3E);

QString queueCssColor(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

std::vector<Json> queueRowMaps(const std::vector<SyncQueueEntry>& entries)
{
    std::vector<Json> maps;
    maps.reserve(entries.size());
    for (const SyncQueueEntry& entry : entries)
        maps.push_back(entry.toMap());
    return maps;
}

} // namespace

SyncStatusPage::Sources SyncStatusPage::Sources::defaults()
{
    Sources sources;
    sources.startSync = [](bool force, bool pullOnly, QString reason) {
        return SyncEngine::instance().start(force, pullOnly, std::move(reason));
    };
    sources.scheduleSync = [] { SyncEngine::instance().scheduleSync(); };
    sources.clearCaches = [] { return CacheRefreshService::instance().clearAllCachesSafe(); };
    sources.notify = &showScreenMessage;
    return sources;
}

SyncStatusPage::SyncStatusPage(QWidget* parent)
    : SyncStatusPage(Sources::defaults(), parent)
{
}

SyncStatusPage::SyncStatusPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("syncStatusPage"));
    m_frame = installScreenFrame(this, buildBody(), QStringLiteral("Atelier de reparation"), QString(), true);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { launchDetached(load(false)); });

    showCounts();
    showActions();
    showItems();
    launchDetached(load(false));
}

SyncStatusPage::~SyncStatusPage() = default;

QWidget* SyncStatusPage::buildBody()
{
    const auto [scroll, columnWidget] =
        centredScrollColumn(QStringLiteral("syncStatusScroll"), QStringLiteral("syncStatusContent"), kSyncStatusMaxWidth);

    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(14);
    column->addWidget(headerCard());

    m_metricGrid = new TieredGrid({{820, 4}, {520, 2}}, kGap);
    m_metricGrid->setObjectName(QStringLiteral("metricGrid"));
    m_toSend = new QueueMetricCard(QStringLiteral("A envoyer"), lineIcon(LineIcon::outbox), kQueueToSendBlue);
    m_toSend->setObjectName(QStringLiteral("toSendMetric"));
    m_waiting = new QueueMetricCard(QStringLiteral("En attente"), lineIcon(LineIcon::hourglass), kQueueWaitingAmber);
    m_waiting->setObjectName(QStringLiteral("waitingMetric"));
    m_toCheck = new QueueMetricCard(QStringLiteral("A verifier"), lineIcon(LineIcon::errorOutline), kQueueToCheckRed);
    m_toCheck->setObjectName(QStringLiteral("toCheckMetric"));
    m_confirmed = new QueueMetricCard(QStringLiteral("Confirmees serveur"), lineIcon(LineIcon::checkCircle), kQueueConfirmedGreen);
    m_confirmed->setObjectName(QStringLiteral("confirmedMetric"));
    for (QueueMetricCard* card : {m_toSend, m_waiting, m_toCheck, m_confirmed})
        m_metricGrid->addWidget(card);
    column->addWidget(m_metricGrid);

    column->addWidget(actionsCard());
    auto* section = plainLabel(QStringLiteral("Elements a traiter"), 17, QFont::Bold, ThemeColors::onSurface(this),
                               columnWidget);
    section->setObjectName(QStringLiteral("itemsTitle"));
    column->addWidget(section);
    m_itemsColumn = new QVBoxLayout;
    m_itemsColumn->setSpacing(10);
    column->addLayout(m_itemsColumn);
    column->addStretch(1);
    return scroll;
}

QWidget* SyncStatusPage::headerCard()
{
    auto* panel = cardPanel(this, QStringLiteral("headerCard"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(8);
    auto* pill = new RoundedPanel(panel);
    pill->setRadius(-1);
    const QColor primary = ThemeColors::primary(this);
    pill->setColors(ThemeColors::withOpacity(primary, 0.12), Qt::transparent);
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(10, 4, 10, 4);
    pillRow->addWidget(plainLabel(QStringLiteral("Mode offline-first"), 12, QFont::DemiBold, primary, pill));
    column->addWidget(pill, 0, Qt::AlignLeft);
    auto* texts = titleBlock(QStringLiteral("Atelier de reparation offline"), 20,
                             QStringLiteral("Vos donnees hors ligne restent protegees ici jusqua leur confirmation par "
                                            "le serveur. Vous pouvez verifier, reparer et renvoyer sans perdre vos "
                                            "operations."),
                             0.7, 6, panel);
    column->addLayout(texts);
    return panel;
}

QPushButton* SyncStatusPage::actionButton(const QString& objectName, const QString& label, const QString& style)
{
    auto* button = new QPushButton(label);
    button->setObjectName(objectName);
    button->setProperty("kind", style);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    return button;
}

QWidget* SyncStatusPage::actionsCard()
{
    auto* panel = cardPanel(this, QStringLiteral("actionsCard"));
    const QColor primary = ThemeColors::primary(this);
    const QColor ink = ThemeColors::onSurface(this);
    panel->setStyleSheet(
        QStringLiteral("QPushButton { border-radius: 12px; padding: 9px 16px; font-weight: 600; }"
                       "QPushButton[kind=\"filled\"] { background: %1; color: %2; border: none; }"
                       "QPushButton[kind=\"outlined\"] { background: transparent; color: %1; border: 1px solid %1; }"
                       "QPushButton[kind=\"text\"] { background: transparent; color: %1; border: none; }"
                       "QPushButton:disabled { background: %3; color: %4; border-color: %3; }")
            .arg(queueCssColor(primary), queueCssColor(ThemeColors::onPrimary(this)), queueCssColor(ThemeColors::withOpacity(ink, 0.08)),
                 queueCssColor(ThemeColors::withOpacity(ink, 0.4))));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);
    m_stateLine = plainLabel(QString(), 14, QFont::DemiBold, ink, panel);
    m_stateLine->setObjectName(QStringLiteral("stateLine"));
    column->addWidget(m_stateLine);

    auto* buttons = new QWidget(panel);
    auto* wrap = new WrapLayout(10, buttons);
    wrap->setContentsMargins(0, 0, 0, 0);
    m_sendNowButton = actionButton(QStringLiteral("sendNowButton"), QStringLiteral("Envoyer maintenant"),
                                   QStringLiteral("filled"));
    m_checkRepairButton = actionButton(QStringLiteral("checkRepairButton"), QStringLiteral("Verifier et reparer"),
                                       QStringLiteral("outlined"));
    m_checkRepairButton->setIcon(lineIcon(LineIcon::wrench, primary));
    m_resendButton = actionButton(QStringLiteral("resendProblemsButton"), QStringLiteral("Renvoyer les problemes"),
                                  QStringLiteral("outlined"));
    m_resendButton->setIcon(lineIcon(LineIcon::refresh, primary));
    m_repairDisplayButton = actionButton(QStringLiteral("repairDisplayButton"), QStringLiteral("Reparer laffichage"),
                                         QStringLiteral("text"));
    m_repairDisplayButton->setIcon(lineIcon(LineIcon::broom, primary));
    for (QPushButton* button : {m_sendNowButton, m_checkRepairButton, m_resendButton, m_repairDisplayButton})
        wrap->addWidget(button);
    column->addWidget(buttons);

    connect(m_sendNowButton, &QPushButton::clicked, this, [this] { launchDetached(sendNow()); });
    connect(m_checkRepairButton, &QPushButton::clicked, this, [this] { launchDetached(checkAndRepair()); });
    connect(m_resendButton, &QPushButton::clicked, this, [this] { launchDetached(resendProblems()); });
    connect(m_repairDisplayButton, &QPushButton::clicked, this, [this] { launchDetached(repairDisplay()); });
    return panel;
}

qint64 SyncStatusPage::count(const char* key) const
{
    return SyncStatusRows::integer(m_counts.value(key, Json()));
}

void SyncStatusPage::showCounts()
{
    m_toSend->setCount(count("pending") + count("syncing"));
    m_waiting->setCount(count("waiting_dependency") + count("retry_waiting"));
    m_toCheck->setCount(count("failed") + count("failed_final"));
    m_confirmed->setCount(count("synced"));
}

void SyncStatusPage::showActions()
{
    m_stateLine->setText(m_busy ? QStringLiteral("Envoi en cours...") : QStringLiteral("Pret a envoyer"));
    m_sendNowButton->setText(m_busy ? QStringLiteral("Envoi...") : QStringLiteral("Envoyer maintenant"));
    m_sendNowButton->setIcon(lineIcon(m_busy ? LineIcon::sync : LineIcon::cloudUpload, ThemeColors::onPrimary(this)));
    for (QPushButton* button : {m_sendNowButton, m_checkRepairButton, m_resendButton, m_repairDisplayButton})
        button->setEnabled(!m_busy);
}

void SyncStatusPage::showItems()
{
    clearLayout(m_itemsColumn);
    if (m_loading) {
        for (int i = 0; i < kPlaceholders; ++i) {
            auto* placeholder = cardPanel(this, QStringLiteral("placeholderCard"));
            auto* column = new QVBoxLayout(placeholder);
            column->setContentsMargins(16, 18, 16, 18);
            auto* bar = new QProgressBar(placeholder);
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setMaximumHeight(6);
            column->addWidget(bar);
            m_itemsColumn->addWidget(placeholder);
        }
        return;
    }
    if (m_items.empty()) {
        auto* empty = cardPanel(this, QStringLiteral("emptyCard"));
        auto* column = new QVBoxLayout(empty);
        column->setContentsMargins(18, 22, 18, 22);
        column->setSpacing(6);
        column->addWidget(iconLabel(lineIcon(LineIcon::cloudCheck), 36, kQueueConfirmedGreen, empty), 0, Qt::AlignHCenter);
        column->addWidget(plainLabel(QStringLiteral("Tout est a jour"), 16, QFont::Bold, ThemeColors::onSurface(this), empty),
                          0, Qt::AlignHCenter);
        column->addWidget(plainLabel(QStringLiteral("Aucune donnee locale nattend un envoi."), 13, QFont::Normal,
                                     ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7), empty),
                          0, Qt::AlignHCenter);
        m_itemsColumn->addWidget(empty);
        return;
    }
    for (const Json& row : m_items) {
        m_itemsColumn->addWidget(new SyncStatusItemCard(row, [this, row] { launchDetached(retryItem(row)); }));
    }
}

void SyncStatusPage::setBusy(bool busy)
{
    m_busy = busy;
    showActions();
}

void SyncStatusPage::tell(Message kind, const QString& text)
{
    m_sources.notify(this, kind, text);
}

QCoro::Task<> SyncStatusPage::load(bool silent)
{
    QPointer<SyncStatusPage> self(this);
    if (!silent) {
        m_loading = true;
        showItems();
    }
    bool failed = false;
    try {
        LocalDatabase& db = LocalDatabase::instance();
        // The load repairs before it reads, so that what it shows can be acted on.
        co_await db.repairs().repairFalseSyncedEntitiesWithoutServerId();
        co_await db.syncQueue().releaseStaleProcessingSyncItems(kStaleOnOpening);
        co_await db.repairs().repairMissingSyncItemsForPendingEntities();
        Json counts = co_await db.syncQueue().getSyncQueueCounts();
        std::vector<std::vector<Json>> lists;
        const std::vector<Json> due = queueRowMaps(co_await db.syncQueue().getPendingSyncItems(kDueLimit));
        const QList<std::pair<QString, int>> statuses = {
            {QStringLiteral("failed"), kStatusLimit},          {QStringLiteral("error"), kStatusLimit},
            {QStringLiteral("blocked"), kStatusLimit},         {QStringLiteral("failed_final"), kStatusLimit},
            {QStringLiteral("dead_letter"), kStatusLimit},     {QStringLiteral("waiting_dependency"), kStatusLimit},
            {QStringLiteral("processing"), kProcessingLimit},
        };
        for (const auto& [status, limit] : statuses)
            lists.push_back(queueRowMaps(co_await db.syncQueue().getSyncItemsByStatus(status, limit)));
        lists.push_back(due);
        std::vector<Json> merged = SyncStatusRows::mergeAndSort(lists);
        if (!self)
            co_return;
        if (merged.size() > static_cast<std::size_t>(kListedLimit))
            merged.resize(kListedLimit);
        m_counts = std::move(counts);
        m_items = std::move(merged);
        m_busy = count("syncing") > 0;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        tell(Message::error, QStringLiteral("Impossible de lire letat des donnees locales."));
    if (!silent)
        m_loading = false;
    showCounts();
    showActions();
    showItems();
    emit loadFinished();
}

QCoro::Task<> SyncStatusPage::sendNow()
{
    if (m_busy)
        co_return;
    QPointer<SyncStatusPage> self(this);
    setBusy(true);
    bool failed = false;
    try {
        const Json result = co_await m_sources.startSync(true, false, QStringLiteral("manual"));
        if (!self)
            co_return;
        const bool ok = result.value("ok", Json()) == Json(true);
        const qint64 sent = SyncStatusRows::integer(result.value("sent", Json()));
        const qint64 remaining = SyncStatusRows::integer(result.value("remaining", Json()));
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
    setBusy(false);
}

QCoro::Task<> SyncStatusPage::checkAndRepair()
{
    if (m_busy)
        co_return;
    QPointer<SyncStatusPage> self(this);
    setBusy(true);
    bool failed = false;
    try {
        LocalDatabase& db = LocalDatabase::instance();
        const Json reset = co_await db.repairs().repairFalseSyncedEntitiesWithoutServerId();
        // Every "processing" row goes back at once, whether or not a run is sending it.
        const Json released = co_await db.syncQueue().releaseStaleProcessingSyncItems(0ms);
        const Json repaired = co_await db.repairs().repairMissingSyncItemsForPendingEntities();
        if (!self)
            co_return;
        tell(Message::info,
             QStringLiteral("Verification terminee : %1 etat(s) corrige(s), %2 envoi(s) debloque(s) et %3 element(s) "
                            "remis dans la file.")
                 .arg(SyncStatusRows::integer(reset.value("reset", Json())))
                 .arg(SyncStatusRows::integer(released.value("released", Json())))
                 .arg(SyncStatusRows::integer(repaired.value("repaired", Json()))));
        co_await m_sources.startSync(true, false, QStringLiteral("offline_repair_workshop"));
        if (!self)
            co_return;
        co_await load(true);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        tell(Message::error, QStringLiteral("La reparation na pas pu etre terminee. Vos donnees locales sont conservees."));
    setBusy(false);
}

QCoro::Task<> SyncStatusPage::requeue(Json row)
{
    const QString status = SyncStatusRows::text(row, "status");
    // A row the queue gave up on would fail for good at its next error unless its count starts again.
    const qint64 retries =
        SyncStatusRows::isFinal(status) ? 0 : SyncStatusRows::integer(row.value("retries", Json())) + 1;
    const QDateTime now = Clock::instance().now().toUTC();
    co_await LocalDatabase::instance().syncQueue().incrementSyncItemRetry(SyncStatusRows::text(row, "id"), now,
                                                                          retries);
}

QCoro::Task<> SyncStatusPage::resendProblems()
{
    std::vector<Json> problems;
    for (const Json& row : m_items) {
        if (SyncStatusRows::isProblem(SyncStatusRows::text(row, "status")))
            problems.push_back(row);
    }
    if (problems.empty()) {
        tell(Message::info, QStringLiteral("Aucun probleme a relancer."));
        co_return;
    }
    if (m_busy)
        co_return;
    QPointer<SyncStatusPage> self(this);
    // The request goes out even when the screen is closed meanwhile.
    const std::function<void()> scheduleSync = m_sources.scheduleSync;
    setBusy(true);
    bool failed = false;
    try {
        for (const Json& row : problems) {
            if (SyncStatusRows::text(row, "id").isEmpty())
                continue;
            co_await requeue(row);
        }
        scheduleSync();
        if (!self)
            co_return;
        tell(Message::success, QStringLiteral("Les donnees seront reessayees."));
        co_await load(true);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        tell(Message::error, QStringLiteral("Impossible de relancer les donnees."));
    setBusy(false);
}

QCoro::Task<> SyncStatusPage::repairDisplay()
{
    QPointer<SyncStatusPage> self(this);
    bool failed = false;
    try {
        co_await m_sources.clearCaches();
        if (!self)
            co_return;
        tell(Message::success, QStringLiteral("Affichage local repare. Les donnees a envoyer ont ete conservees."));
        co_await load(true);
    } catch (const std::exception&) {
        failed = true;
    }
    if (self && failed)
        tell(Message::error, QStringLiteral("Impossible de reparer laffichage maintenant."));
}

QCoro::Task<> SyncStatusPage::retryItem(Json row)
{
    if (SyncStatusRows::text(row, "id").isEmpty())
        co_return;
    QPointer<SyncStatusPage> self(this);
    const std::function<void()> scheduleSync = m_sources.scheduleSync;
    bool failed = false;
    try {
        co_await requeue(row);
        scheduleSync();
        if (!self)
            co_return;
        tell(Message::success, QStringLiteral("Reessai programme."));
        co_await load(true);
    } catch (const std::exception&) {
        failed = true;
    }
    if (self && failed)
        tell(Message::error, QStringLiteral("Impossible de relancer cette donnee."));
}
