/*
 * Lets the user start, reset or leave a demo workspace by choosing an activity card. rebuild()
 * derives the header, the notice and the cards from the current status, and placeCards() lays the
 * cards out in one to three columns according to the page width. Starting, resetting and leaving
 * share one path: ask for confirmation, then pass the service call to runConfirmed(), which shows
 * a snack bar on success. The switch to real work opens another page on the navigation stack.
 */
#include "pages/account/sandbox_page.h"

#include "core/feedback/feedback_type.h"
#include "core/utils/async_task.h"
#include "pages/account/account_page_frame.h"
#include "pages/account/go_real_workspace_page.h"
#include "pages/account/snack_bar.h"
#include "services/sandbox_service.h"
#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/busy_layer.h"
#include "widgets/compact_tiravend_header.h"
#include "widgets/demo_activity_card.h"
#include "widgets/demo_notice_box.h"
#include "widgets/frameless_scroll.h"
#include "widgets/kind_button.h"

#include <QGridLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

const QString SandboxPage::kInactiveSubtitle =
    QStringLiteral("Testez rapidement avec des donnees dexemple adaptees a votre activite.");

namespace {

// The left and right margins of the content column, 16 each, as set in the constructor. Both
// places must change together, or the column count is worked out from the wrong width.
constexpr int kColumnMargins = 32;

} // namespace

SandboxPage::SandboxPage(QWidget* parent)
    : SandboxStatusScreen(parent)
{
    setObjectName(QStringLiteral("sandboxPage"));
    auto* content = new QWidget;
    m_column = columnLayout(content, {16, 16, 16, 16}, 12);

    m_notice = new DemoNoticeBox(QStringLiteral(
        "Demo : vos vraies donnees ne sont pas modifiees. Elles ne sont pas melangees avec vos vraies donnees."));
    m_column->addWidget(m_notice);
    auto* hint = new ElidingLabel(1);
    hint->setFullText(QStringLiteral("Choisissez votre type dactivite pour preparer automatiquement votre espace de travail."));
    m_column->addWidget(hint);
    m_grid = new QGridLayout;
    m_grid->setSpacing(8);
    m_column->addLayout(m_grid);
    m_column->addStretch(1);

    QScrollArea* scroll = framelessScroll(content);
    m_busyLayer = new BusyLayer(scroll, 0.08);
    fillAccountPage(this, scroll);

    // Needs the column, the notice and the grid created above. It gives the page its content
    // before the status has been read.
    rebuild();
    // Read on the next turn: the first frame shows the form outside demo mode.
    QMetaObject::invokeMethod(this, [this] { launchDetached(_refreshStatus()); }, Qt::QueuedConnection);
}

// An active demo labelled "Pharmacie" gives "Demonstration active : Pharmacie."; without a label
// the text says "activite selectionnee" instead. The status is read only after isActive() has
// confirmed it.
QString SandboxPage::subtitle() const
{
    if (!isActive())
        return kInactiveSubtitle;
    return QStringLiteral("Demonstration active : ")
        + m_status->activityLabel.value_or(QStringLiteral("activite selectionnee")) + QLatin1Char('.');
}

// Both limits are inclusive: 1100 gives three columns, 1099 and 720 give two, and 719 gives one.
// The width expected is that of the content without its margins.
int SandboxPage::columnsFor(int width)
{
    if (width >= 1100)
        return 3;
    return width >= 720 ? 2 : 1;
}

// Maps an activity code to an icon name, such as "pharmacie" to "local_pharmacy". The match is
// exact, including case, and an unlisted code gets "storefront", so a new activity still has an
// icon.
QString SandboxPage::_sandboxSectorIcon(const QString& code)
{
    // Built on the first call and kept, as rebuild() asks once for each card.
    static const QHash<QString, QString> icons = {
        {QStringLiteral("alimentation"), QStringLiteral("local_grocery_store")},
        {QStringLiteral("pharmacie"), QStringLiteral("local_pharmacy")},
        {QStringLiteral("quincaillerie"), QStringLiteral("hardware")},
        {QStringLiteral("depot_entrepot"), QStringLiteral("warehouse")},
        {QStringLiteral("restaurant_snack"), QStringLiteral("restaurant")},
        {QStringLiteral("centre_formation"), QStringLiteral("school")},
        {QStringLiteral("service_informatique"), QStringLiteral("computer")},
        {QStringLiteral("entreprise_services"), QStringLiteral("business_center")},
    };
    return icons.value(code, QStringLiteral("storefront"));
}

// Can be run again at any time, because it replaces the header and the cards rather than adding to
// them.
void SandboxPage::rebuild()
{
    const QColor primary = ThemeColors::primary(this);
    QList<QWidget*> actions;
    // Reset and leave make sense only with a demo running. The button for real work is added in
    // both states and comes last.
    if (isActive()) {
        auto* reset = new KindButton(KindButton::Kind::text, LineIcon::refresh, QStringLiteral("Reinitialiser"));
        reset->setObjectName(QStringLiteral("resetAction"));
        connect(reset, &QPushButton::clicked, this, [this] { launchDetached(_resetCurrent()); });
        auto* leave = new KindButton(KindButton::Kind::outlined, LineIcon::logout, QStringLiteral("Quitter"));
        leave->setObjectName(QStringLiteral("exitAction"));
        connect(leave, &QPushButton::clicked, this, [this] { launchDetached(_exitSandbox()); });
        actions << reset << leave;
    }
    auto* goReal = new KindButton(KindButton::Kind::filled, LineIcon::person, QStringLiteral("Passer au reel"));
    goReal->setObjectName(QStringLiteral("goRealAction"));
    connect(goReal, &QPushButton::clicked, this, [this] { _goReal(); });
    actions << goReal;
    auto* header = new CompactTiravendHeader(QStringLiteral("Mode demonstration"), subtitle(),
                                             lineIcon(LineIcon::flask, primary), actions);
    header->setObjectName(QStringLiteral("sandboxHeader"));
    placeHeader(header);
    m_notice->setVisible(isActive());

    // Removing a card from the layout does not hide it, but taking away its parent does.
    // deleteLater() puts off the deletion until control is back in the event loop, so a card whose
    // click is still being handled is not destroyed under its own signal.
    for (DemoActivityCard* card : std::as_const(m_cards)) {
        m_grid->removeWidget(card);
        card->setParent(nullptr);
        card->deleteLater();
    }
    m_cards.clear();
    // Empty when no demo is active or the status has no code. The test below then selects no card,
    // even if a template had an empty code.
    const QString selectedCode = isActive() ? m_status->activityCode.value_or(QString()) : QString();
    for (const SandboxActivityTemplate& activity : SandboxService::templates()) {
        const bool selected = !selectedCode.isEmpty() && activity.code == selectedCode;
        const QString iconName = _sandboxSectorIcon(activity.code);
        auto* card = new DemoActivityCard(
            activity, {DemoActivityCard::iconNamed(iconName, primary), iconName, 34, selected ? 0.18 : 0.10, selected});
        // Captures the activity by value, since the loop reference is gone by the time of a click.
        connect(card, &QAbstractButton::clicked, this, [this, activity] { launchDetached(_apply(activity)); });
        m_cards << card;
    }
    // Forced, because the new cards are not in the grid yet even if the number of columns is
    // unchanged.
    placeCards(true);
}

// Passes false, so a resize that keeps the same number of columns leaves the grid alone.
void SandboxPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCards(false);
}

// Uses the page width less the margins: 752 leaves 720 and gives two columns, 751 leaves 719 and
// gives one. Without force, it returns early if the count is the same as last time.
void SandboxPage::placeCards(bool force)
{
    const int columns = columnsFor(width() - kColumnMargins);
    if (columns == m_columns && !force)
        return;
    m_columns = columns;
    // All cards are taken out before any is put back, so none keeps a cell from the old
    // arrangement.
    for (DemoActivityCard* card : std::as_const(m_cards))
        m_grid->removeWidget(card);
    // Fills row by row: with three columns, index 4 goes to row 1, column 1, both counted from 0.
    // columnsFor() returns at least 1, so the division is valid.
    for (int i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards[i], i / columns, i % columns);
}

QCoro::Task<> SandboxPage::_refreshStatus()
{
    co_await readStatus();
}

// Shows the success text only if the call reports success and the page still exists. Exceptions
// pass through to the caller. Both arguments are taken by value, so they stay valid in the
// coroutine frame while it waits.
QCoro::Task<> SandboxPage::runConfirmed(std::function<QCoro::Task<>()> call, QString success)
{
    QPointer<SandboxPage> self(this);
    if (co_await runSandboxCall(std::move(call)) && self)
        showSnackBar(this, success, FeedbackType::success);
}

// Takes the activity by value because it is needed after the confirmation, when the caller's copy
// may be gone. Unlike reset and leave, it catches a std::exception itself and shows the reason to
// the user.
QCoro::Task<> SandboxPage::_apply(SandboxActivityTemplate activity)
{
    QPointer<SandboxPage> self(this);
    if (!co_await confirmWhileIdle(QStringLiteral("Preparer la demonstration"),
                                   QStringLiteral("TiraVend va charger des donnees dexemple pour ") + activity.label
                                       + QStringLiteral(". Les donnees reelles ne seront pas modifiees."),
                                   QStringLiteral("Continuer")))
        co_return;
    std::optional<QString> failure;
    // The captured activity lives in this function object, not in the frame of the coroutine it
    // starts, so the object must last until the call is done. Hence it is moved along and not
    // passed by reference.
    std::function<QCoro::Task<>()> call = [activity]() -> QCoro::Task<> {
        co_await SandboxService::instance().applyTemplate(activity);
    };
    try {
        co_await runConfirmed(std::move(call), QStringLiteral("Mode demonstration prepare avec succes."));
    } catch (const std::exception& error) {
        // Shown to the user in the snack bar below.
        failure = QString::fromUtf8(error.what());
    }
    // The failure text is a local and survives the wait, but the snack bar needs the page, so both
    // are checked.
    if (failure && self)
        showSnackBar(this, QStringLiteral("Impossible de preparer la demonstration : ") + *failure, FeedbackType::error);
}

// Names no activity: the service reloads the one in use. An exception is not caught here and goes
// on to the detached run started by the button.
QCoro::Task<> SandboxPage::_resetCurrent()
{
    if (!co_await confirmWhileIdle(QStringLiteral("Reinitialiser la demonstration"),
                                   QStringLiteral("TiraVend va supprimer les anciennes donnees de demonstration et "
                                                  "recharger le meme type dactivite. Vos donnees reelles ne seront pas "
                                                  "modifiees."),
                                   QStringLiteral("Reinitialiser")))
        co_return;
    std::function<QCoro::Task<>()> call = []() -> QCoro::Task<> { co_await SandboxService::instance().resetCurrentSandbox(); };
    co_await runConfirmed(std::move(call), QStringLiteral("Demo reinitialisee."));
}

// Handles errors as _resetCurrent() does. The user stays on this page afterwards and can choose
// another demo.
QCoro::Task<> SandboxPage::_exitSandbox()
{
    if (!co_await confirmWhileIdle(QStringLiteral("Quitter le mode demonstration"),
                                   QStringLiteral("Les donnees de demonstration seront supprimees. Vous pourrez ensuite "
                                                  "travailler avec vos vraies donnees ou choisir une nouvelle "
                                                  "demonstration."),
                                   QStringLiteral("Quitter")))
        co_return;
    std::function<QCoro::Task<>()> call = []() -> QCoro::Task<> { co_await SandboxService::instance().exitSandbox(); };
    co_await runConfirmed(std::move(call), QStringLiteral("Mode demonstration quitte."));
}

// Passes false for embedded, so the new page brings its own app bar. If this page is in no
// navigation stack, the click has no effect and no page is created.
void SandboxPage::_goReal()
{
    if (NavigationStack* stack = NavigationStack::of(this))
        launchDetached(stack->push(new GoRealWorkspacePage(false), QStringLiteral("go-real")));
}
