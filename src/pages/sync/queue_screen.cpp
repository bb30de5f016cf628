/*
 * Runs the read-and-draw cycle and the action cycle behind a queue screen, and builds the widgets
 * it is made of. load() calls the service through m_read, stores the counts, hands the rest to
 * keep() and then has the derived class draw. runAction() wraps a piece of work in the busy state,
 * passes its note to tell() and ends with a silent load() when the note asks for one. Both
 * coroutines hold a QPointer to the screen, because it can be deleted while they wait.
 * addQueueMetrics() must come before the first showQueueMetrics(), which uses the cards it
 * creates.
 */
#include "pages/sync/queue_screen.h"

#include "core/utils/async_task.h"
#include "services/sync_queue_rows.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/card_panel.h"
#include "widgets/centred_scroll_column.h"
#include "widgets/label_factory.h"
#include "widgets/queue_metric_card.h"
#include "widgets/rounded_panel.h"
#include "widgets/screen_frame.h"
#include "widgets/tiered_grid.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace {

const QColor kToSendBlue(0x25, 0x63, 0xEB);
const QColor kWaitingAmber(0xF5, 0x9E, 0x0B);
const QColor kToCheckRed(0xDC, 0x26, 0x26);

// HexArgb keeps the alpha that the tinted colours rely on: black at 40 percent becomes #66000000,
// where a plain name() would give an opaque #000000.
QString cssColor(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

} // namespace

QueueScreen::QueueScreen(SyncQueueScreenService& queue, ScreenNotifier notify, Reader read, QString readFailure,
                         QWidget* parent)
    : QWidget(parent)
    , m_queue(queue)
    , m_notify(std::move(notify))
    , m_read(read)
    , m_readFailure(std::move(readFailure))
{
}

QueueScreen::~QueueScreen() = default;

// Call this from the derived constructor's body, once the widgets exist: it reaches the pure
// virtual showAll(), which has no override to run while the base is still being constructed.
void QueueScreen::startScreen(QWidget* body, const QString& title)
{
    m_frame = installScreenFrame(this, body, title, QString(), true);
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 answers while the focus is on this screen or one of its children, so other widgets of the
    // window keep their own F5.
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { launchDetached(load(false)); });
    showAll();
    launchDetached(load(false));
}

void QueueScreen::startLoading()
{
    m_loading = true;
}

void QueueScreen::stopLoading()
{
    m_loading = false;
}

QCoro::Task<> QueueScreen::load(bool silent)
{
    QPointer<QueueScreen> self(this);
    if (!silent) {
        startLoading();
        showAll();
    }
    std::optional<Snapshot> snapshot;
    try {
        snapshot = co_await (m_queue.*m_read)();
    } catch (const std::exception&) {
        // Told to the user below; what was shown stays.
    }
    // The screen may have been deleted during the read, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    if (snapshot) {
        // The counts are moved out before keep() gets the snapshot. An override must therefore
        // read counts(), not snapshot.counts.
        m_counts = std::move(snapshot->counts);
        keep(std::move(*snapshot));
        // Rows already being sent make the screen busy too: a "syncing" count of 2 blocks
        // exclusive actions even though none was started here. A failed read leaves the flag as it
        // was.
        m_busy = count("syncing") > 0;
    } else {
        tell({FeedbackType::error, m_readFailure, false});
    }
    // Has to precede showAll(), which would otherwise draw the loading state again over the rows
    // just read.
    if (!silent)
        stopLoading();
    showAll();
    emit loadFinished();
}

// An exclusive action is dropped without a message when the screen is busy. Busy is set before the
// first wait, so a second click finds it set. Work that is not exclusive neither checks nor sets
// it.
QCoro::Task<> QueueScreen::runAction(std::function<QCoro::Task<Note>()> work, bool exclusive)
{
    if (exclusive && m_busy)
        co_return;
    QPointer<QueueScreen> self(this);
    if (exclusive)
        setBusy(true);
    const Note note = co_await work();
    if (!self)
        co_return;
    tell(note);
    if (note.reload)
        co_await load(true);
    // The reload is another wait during which the screen can go away, hence the second look at
    // self.
    if (self && exclusive)
        setBusy(false);
}

void QueueScreen::setBusy(bool busy)
{
    m_busy = busy;
    showBusy();
}

void QueueScreen::tell(const Note& note)
{
    // An empty text shows nothing, so work can ask for a reload without a message.
    if (!note.text.isEmpty())
        m_notify(this, note.kind, note.text);
}

qint64 QueueScreen::count(const char* key) const
{
    return SyncQueueRows::integer(m_counts.value(key, Json()));
}

QVBoxLayout* QueueScreen::scrollColumn(const QString& scrollName, const QString& contentName, int maxWidth,
                                       QWidget* header, QWidget** scroll)
{
    // The area goes out through `scroll`, which must not be null; the returned layout belongs to
    // the widget inside it.
    const auto [area, columnWidget] = centredScrollColumn(scrollName, contentName, maxWidth);
    *scroll = area;
    auto* column = columnLayout(columnWidget, {16, 16, 16, 24}, 14);
    column->addWidget(header);
    return column;
}

QVBoxLayout* QueueScreen::addSection(QVBoxLayout* column, const QString& title, const QString& objectName)
{
    // The label's parent comes from the column, so the column must already be installed on a
    // widget.
    auto* label = plainLabel(title, 17, QFont::Bold, ThemeColors::onSurface(this), column->parentWidget());
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    column->addWidget(label);
    auto* cards = new QVBoxLayout;
    cards->setSpacing(10);
    column->addLayout(cards);
    return cards;
}

void QueueScreen::addQueueMetrics(TieredGrid* grid, const QString& toSend, const QString& waiting, const QString& toCheck)
{
    m_toSend = new QueueMetricCard(QStringLiteral("A envoyer"), lineIcon(LineIcon::outbox), kToSendBlue);
    m_toSend->setObjectName(toSend);
    m_waiting = new QueueMetricCard(QStringLiteral("En attente"), lineIcon(LineIcon::hourglass), kWaitingAmber);
    m_waiting->setObjectName(waiting);
    m_toCheck = new QueueMetricCard(QStringLiteral("A verifier"), lineIcon(LineIcon::errorOutline), kToCheckRed);
    m_toCheck->setObjectName(toCheck);
    for (QueueMetricCard* card : {m_toSend, m_waiting, m_toCheck})
        grid->addWidget(card);
}

// With 4 pending and 2 syncing rows the first card shows 6 when `withSyncing` is true and 4
// otherwise. The other two cards each add up two statuses, so 3 waiting_dependency and 1
// retry_waiting show 4.
void QueueScreen::showQueueMetrics(bool withSyncing)
{
    m_toSend->setCount(count("pending") + (withSyncing ? count("syncing") : 0));
    m_waiting->setCount(count("waiting_dependency") + count("retry_waiting"));
    m_toCheck->setCount(count("failed") + count("failed_final"));
}

QString QueueScreen::actionStyle(const QString& rules) const
{
    const QColor ink = ThemeColors::onSurface(this);
    // The parentheses join the rules first, so that arg() fills the placeholders of the caller's
    // part as well.
    return (QStringLiteral("QPushButton { border-radius: 12px; padding: 9px 16px; font-weight: 600; }") + rules)
        .arg(cssColor(ThemeColors::primary(this)), cssColor(ThemeColors::onPrimary(this)),
             cssColor(ThemeColors::withOpacity(ink, 0.08)), cssColor(ThemeColors::withOpacity(ink, 0.4)));
}

void QueueScreen::showSendNow(QPushButton* button, QLabel* line, const QString& idleLine)
{
    line->setText(m_busy ? QStringLiteral("Envoi en cours...") : idleLine);
    button->setEnabled(!m_busy);
    button->setText(m_busy ? QStringLiteral("Envoi...") : QStringLiteral("Envoyer maintenant"));
    button->setIcon(lineIcon(m_busy ? LineIcon::sync : LineIcon::cloudUpload, ThemeColors::onPrimary(this)));
}

QWidget* QueueScreen::pill(const QString& text, QWidget* parent)
{
    const QColor primary = ThemeColors::primary(this);
    auto* tag = new RoundedPanel(parent);
    tag->setRadius(-1);
    tag->setColors(ThemeColors::withOpacity(primary, 0.12), Qt::transparent);
    // Fixed in both directions, the tag keeps the size of its text instead of stretching across
    // the card.
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(tag);
    row->setContentsMargins(10, 4, 10, 4);
    row->addWidget(plainLabel(text, 12, QFont::DemiBold, primary, tag));
    return tag;
}

QWidget* QueueScreen::progressCard(const QString& objectName)
{
    auto* panel = cardPanel(this, objectName);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 18, 16, 18);
    auto* bar = new QProgressBar(panel);
    // With minimum and maximum both 0, Qt draws a moving busy bar instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    column->addWidget(bar);
    return panel;
}

QWidget* QueueScreen::emptyCard(const EmptyLook& look)
{
    auto* panel = cardPanel(this, look.objectName);
    auto* column = columnLayout(panel, {18, look.verticalMargin, 18, look.verticalMargin}, 6);
    const QColor ink = ThemeColors::onSurface(this);
    column->addWidget(iconLabel(lineIcon(look.icon), look.iconSize, look.iconColor, panel), 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(look.title, look.titleSize, QFont::Bold, ink, panel), 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(look.text, 13, QFont::Normal, ThemeColors::withOpacity(ink, 0.7), panel), 0,
                      Qt::AlignHCenter);
    return panel;
}
