/*
 * Lays out the repair workshop and connects its buttons to coroutines that run queue work. The
 * constructor builds the body and then calls startScreen(), which draws and starts the first read.
 * Each load hands its rows to keep() and redraws through showAll(). The actions wrap a service
 * call in a function and give it to runAction(), which handles the busy state, the message and the
 * reload. Sending, repairing and resending are exclusive; repairing the display and retrying a row
 * are not.
 */
#include "pages/sync/sync_status_page.h"

#include "core/utils/async_task.h"
#include "pages/sync/sync_status_item_card.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/card_panel.h"
#include "widgets/clear_layout.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/queue_metric_card.h"
#include "widgets/tiered_grid.h"
#include "widgets/wrap_layout.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kSyncStatusMaxWidth = 1100;
constexpr int kPlaceholders = 3;

const QColor kQueueConfirmedGreen(0x1E, 0x8E, 0x3E);

} // namespace

// The body is built here and not in the base initialiser list, because the member pointers get
// their nullptr defaults after the base constructor and would lose what buildBody() had stored.
SyncStatusPage::SyncStatusPage(SyncQueueScreenService& queue, ScreenNotifier notify, QWidget* parent)
    : QueueScreen(queue, std::move(notify), &SyncQueueScreenService::readWorkshop,
                  QStringLiteral("Impossible de lire letat des donnees locales."), parent)
{
    setObjectName(QStringLiteral("syncStatusPage"));
    startScreen(buildBody(), QStringLiteral("Atelier de reparation"));
}

SyncStatusPage::~SyncStatusPage() = default;

QWidget* SyncStatusPage::buildBody()
{
    QWidget* scroll = nullptr;
    // headerCard() is built first and becomes the column's top widget; `scroll` receives the area
    // that is returned as the body.
    QVBoxLayout* column = scrollColumn(QStringLiteral("syncStatusScroll"), QStringLiteral("syncStatusContent"),
                                       kSyncStatusMaxWidth, headerCard(), &scroll);

    auto* metricGrid = new TieredGrid({{820, 4}, {520, 2}}, kGap);
    metricGrid->setObjectName(QStringLiteral("metricGrid"));
    addQueueMetrics(metricGrid, QStringLiteral("toSendMetric"), QStringLiteral("waitingMetric"),
                    QStringLiteral("toCheckMetric"));
    m_confirmed = new QueueMetricCard(QStringLiteral("Confirmees serveur"), lineIcon(LineIcon::checkCircle), kQueueConfirmedGreen);
    m_confirmed->setObjectName(QStringLiteral("confirmedMetric"));
    metricGrid->addWidget(m_confirmed);
    column->addWidget(metricGrid);

    column->addWidget(actionsCard());
    // This is the inner layout below the title, so clearing it in showItems() leaves "Elements a
    // traiter" in place.
    m_itemsColumn = addSection(column, QStringLiteral("Elements a traiter"), QStringLiteral("itemsTitle"));
    // Takes the spare height, so a short list stays at the top of the page.
    column->addStretch(1);
    return scroll;
}

QWidget* SyncStatusPage::headerCard()
{
    auto* panel = cardPanel(this, QStringLiteral("headerCard"));
    auto* column = columnLayout(panel, {18, 16, 18, 16}, 8);
    column->addWidget(pill(QStringLiteral("Fonctionne hors ligne"), panel), 0, Qt::AlignLeft);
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
    // The style sheet in actionsCard() selects on this property. It is set before the button joins
    // the panel, since Qt does not restyle a widget by itself when a dynamic property changes
    // later.
    button->setProperty("kind", style);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    return button;
}

QWidget* SyncStatusPage::actionsCard()
{
    auto* panel = cardPanel(this, QStringLiteral("actionsCard"));
    const QColor primary = ThemeColors::primary(this);
    // The :disabled rule must stay last. An attribute selector and a pseudo-state weigh the same
    // in a Qt style sheet, so the later rule wins; placed first, it would lose to the "kind" rules
    // and a disabled button would keep its normal colours.
    panel->setStyleSheet(
        actionStyle(QStringLiteral("QPushButton[kind=\"filled\"] { background: %1; color: %2; border: none; }"
                                   "QPushButton[kind=\"outlined\"] { background: transparent; color: %1; border: 1px "
                                   "solid %1; }"
                                   "QPushButton[kind=\"text\"] { background: transparent; color: %1; border: none; }"
                                   "QPushButton:disabled { background: %3; color: %4; border-color: %3; }")));
    auto* column = columnLayout(panel, {16, 14, 16, 14}, 12);
    // Starts empty; the first showBusy() fills it.
    m_stateLine = plainLabel(QString(), 14, QFont::DemiBold, ThemeColors::onSurface(this), panel);
    m_stateLine->setObjectName(QStringLiteral("stateLine"));
    column->addWidget(m_stateLine);

    auto* buttons = new QWidget(panel);
    auto* wrap = new WrapLayout(10, buttons);
    wrap->setContentsMargins(0, 0, 0, 0);
    // No icon is set here, unlike on the other three, because showSendNow() changes it with the
    // busy state.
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

    // With the page as context object, these connections end when it is destroyed.
    connect(m_sendNowButton, &QPushButton::clicked, this, [this] { launchDetached(sendNow()); });
    connect(m_checkRepairButton, &QPushButton::clicked, this, [this] { launchDetached(checkAndRepair()); });
    connect(m_resendButton, &QPushButton::clicked, this, [this] { launchDetached(resendProblems()); });
    connect(m_repairDisplayButton, &QPushButton::clicked, this, [this] { launchDetached(repairDisplay()); });
    return panel;
}

// load() calls this before showAll(), so the list is drawn from the new rows. After a failed read
// it is not called and the previous rows stay.
void SyncStatusPage::keep(Snapshot snapshot)
{
    m_items = std::move(snapshot.rows);
}

void SyncStatusPage::showAll()
{
    // True counts the rows being sent in "A envoyer", as this page has no separate card for them.
    showQueueMetrics(true);
    m_confirmed->setCount(count("synced"));
    showBusy();
    showItems();
}

// Also called alone by setBusy(), so it must leave the list as it is. The retry buttons on the
// cards are not disabled here.
void SyncStatusPage::showBusy()
{
    showSendNow(m_sendNowButton, m_stateLine, QStringLiteral("Pret a envoyer"));
    for (QPushButton* button : {m_checkRepairButton, m_resendButton, m_repairDisplayButton})
        button->setEnabled(!busy());
}

void SyncStatusPage::showItems()
{
    // The list is rebuilt from nothing on each draw, so placeholders, the empty card or older rows
    // go before the new content is added.
    clearLayout(m_itemsColumn);
    // Tested before the empty case: during the first read m_items is still empty, and the page
    // would otherwise announce "Tout est a jour" before knowing it.
    if (isLoading()) {
        for (int i = 0; i < kPlaceholders; ++i)
            m_itemsColumn->addWidget(progressCard(QStringLiteral("placeholderCard")));
        return;
    }
    if (m_items.empty()) {
        m_itemsColumn->addWidget(emptyCard({QStringLiteral("emptyCard"), LineIcon::cloudCheck, 36, kQueueConfirmedGreen,
                                            QStringLiteral("Tout est a jour"), 16,
                                            QStringLiteral("Aucune donnee locale nattend un envoi."), 22}));
        return;
    }
    // The callback holds its own copy of the row, because a later load replaces m_items and a
    // reference into it would dangle.
    for (const Json& row : m_items)
        m_itemsColumn->addWidget(new SyncStatusItemCard(row, [this, row] { launchDetached(retryItem(row)); }));
}

// runAction() takes the function by value, so the copy in its coroutine frame keeps the captures
// alive while the work waits. The other actions depend on this too.
QCoro::Task<> SyncStatusPage::sendNow()
{
    const std::function<QCoro::Task<Note>()> work = [this] { return m_queue.sendNow(false); };
    co_await runAction(work, true);
}

QCoro::Task<> SyncStatusPage::checkAndRepair()
{
    // The repair is told as soon as it is done; the sync run follows it.
    const std::function<QCoro::Task<Note>()> work = [this]() -> QCoro::Task<Note> {
        QPointer<SyncStatusPage> self(this);
        SyncQueueScreenService& queue = m_queue;
        const Note repaired = co_await queue.repairQueue();
        // An error ends the work here without a sync run, and runAction() shows it. If the page
        // was closed during the repair, the note is returned as well, but runAction() then finds
        // the page gone and drops it.
        if (!self || repaired.kind == FeedbackType::error)
            co_return repaired;
        // This note is shown here because runAction() sees just the returned one. The reload
        // therefore depends on the sync run's note, not on this one.
        tell(repaired);
        co_return co_await queue.syncAfterRepair();
    };
    co_await runAction(work, true);
}

QCoro::Task<> SyncStatusPage::resendProblems()
{
    // Picks from the rows of the last load; the queue is not read again first.
    std::vector<Json> problems = SyncQueueScreenService::problems(m_items);
    // With nothing to resend, the user is told at once and runAction() is not entered, so there is
    // no busy state and no reload.
    if (problems.empty()) {
        tell(SyncQueueScreenService::noProblemNote());
        co_return;
    }
    // The rows are moved into the function, so pressing F5 during the resend can replace m_items
    // without changing what is being sent.
    const std::function<QCoro::Task<Note>()> work = [this, problems = std::move(problems)] {
        return m_queue.resendProblems(problems);
    };
    co_await runAction(work, true);
}

QCoro::Task<> SyncStatusPage::repairDisplay()
{
    const std::function<QCoro::Task<Note>()> work = [this] { return m_queue.repairDisplay(); };
    // Not exclusive: the send button stays as it is while the display is repaired.
    co_await runAction(work, false);
}

// The row is a parameter by value and then moves into the function, so it does not depend on the
// card whose button was clicked. As the action is not exclusive, two rows can be retried at the
// same time.
QCoro::Task<> SyncStatusPage::retryItem(Json row)
{
    const std::function<QCoro::Task<Note>()> work = [this, row = std::move(row)] { return m_queue.retryRow(row); };
    co_await runAction(work, false);
}
