/*
 * Guides the user out of the demo workspace with numbered steps, an advice card and buttons to
 * leave the demo, request e-mail verification or see a help text. What depends on the demo state
 * (the header's actions, the notice and the main button) is set in rebuildHeader(), which runs
 * once while the page is built and again through showStatus(). The coroutines for leaving and
 * verifying use the busy handling inherited from SandboxStatusScreen. After waiting, they check a
 * QPointer before they touch the page.
 */
#include "pages/account/go_real_workspace_page.h"

#include "core/auth/auth_service.h"
#include "core/utils/async_task.h"
#include "pages/account/account_page_frame.h"
#include "services/sandbox_service.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/busy_layer.h"
#include "widgets/compact_info_card.h"
#include "widgets/compact_step_tile.h"
#include "widgets/compact_tiravend_header.h"
#include "widgets/demo_notice_box.h"
#include "widgets/frameless_scroll.h"
#include "widgets/kind_button.h"
#include "widgets/page_app_bar.h"
#include "widgets/responsive_grid.h"
#include "widgets/wrap_layout.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

const QString GoRealWorkspacePage::kHelpText =
    QStringLiteral("Ouvrez Assistance pour envoyer une demande ou discuter sur WhatsApp avec Valdrino.");
const QString GoRealWorkspacePage::kExitSuccessText =
    QStringLiteral("Mode demonstration quitte. Vous pouvez creer vos vraies donnees.");

namespace {

// Used for the help text only; the success messages for leaving the demo and for verification pass
// no duration of their own.
constexpr std::chrono::milliseconds kHelpDuration{3000};

} // namespace

GoRealWorkspacePage::GoRealWorkspacePage(bool embedded, QWidget* parent)
    : SandboxStatusScreen(parent)
    , m_embedded(embedded)
{
    setObjectName(QStringLiteral("goRealWorkspacePage"));
    const QColor primary = ThemeColors::primary(this);

    auto* content = new QWidget;
    // m_column, like m_busyLayer further down, is inherited from the base class and not declared
    // here, but this constructor has to fill it.
    m_column = columnLayout(content, {16, 16, 16, 16}, 12);

    m_notice = new DemoNoticeBox(
        QStringLiteral("Demo : vos vraies donnees ne sont pas modifiees. Elles ne doivent pas etre melangees avec vos "
                       "vraies donnees."));
    // Hidden from the start so that it cannot show before the demo state is known; rebuildHeader()
    // decides its visibility from then on.
    m_notice->hide();
    m_column->addWidget(m_notice);

    m_steps = new ResponsiveGrid(2, kStepsTwoPerRowWidth, 10);
    m_steps->setObjectName(QStringLiteral("goRealSteps"));
    struct Step {
        QString title;
        QString text;
        LineIcon icon;
    };
    // The position in this list gives the number on the tile, 1 to 4 through i + 1 below.
    // Inserting or moving an entry renumbers the steps after it.
    const QList<Step> steps = {
        {QStringLiteral("Quitter la demonstration"),
         QStringLiteral("Supprimez les donnees dexemple avant de commencer avec vos vraies donnees."), LineIcon::flask},
        {QStringLiteral("Creer vos vraies donnees"),
         QStringLiteral("Ajoutez vos produits, clients, caisse de depart, stock et parametres de votre activite."),
         LineIcon::box},
        {QStringLiteral("Verifier votre compte"),
         QStringLiteral("Verifiez votre adresse e-mail pour securiser votre compte et preparer le multi-appareil."),
         LineIcon::verifiedUser},
        {QStringLiteral("Activer la synchronisation"),
         QStringLiteral("La synchronisation devient disponible des que votre compte est verifie."), LineIcon::sync},
    };
    for (int i = 0; i < steps.size(); ++i)
        m_steps->addWidget(new CompactStepTile(i + 1, steps[i].title, steps[i].text, lineIcon(steps[i].icon, primary)));
    m_column->addWidget(m_steps);

    auto* advice = new ElidingLabel(1);
    advice->setFullText(QStringLiteral("Les donnees de demonstration servent uniquement a tester. Votre espace reel doit "
                                       "contenir vos vraies ventes, vos vrais produits et votre vraie caisse."));
    m_column->addWidget(new CompactInfoCard(QStringLiteral("Conseil pratique"),
                                            QStringLiteral("Gardez une separation claire entre essai et travail reel."),
                                            lineIcon(LineIcon::sparkle, primary), advice));

    auto* buttons = new QWidget;
    auto* wrap = new WrapLayout(8, buttons);
    wrap->setContentsMargins(0, 0, 0, 0);
    m_goRealButton = new KindButton(KindButton::Kind::filled, LineIcon::logout, QStringLiteral("Passer au reel"));
    m_goRealButton->setObjectName(QStringLiteral("goRealButton"));
    // Disabled until rebuildHeader() finds the demo active, since there is nothing to leave
    // otherwise.
    m_goRealButton->setEnabled(false);
    // Starts the same coroutine as the header's "leaveDemoAction" button, so both ask the same
    // question and give the same message.
    connect(m_goRealButton, &QPushButton::clicked, this, [this] { launchDetached(_exitSandbox()); });
    auto* verify = new KindButton(KindButton::Kind::outlined, LineIcon::mail, QStringLiteral("Verifier mon compte"));
    verify->setObjectName(QStringLiteral("verifyAccountButton"));
    connect(verify, &QPushButton::clicked, this, [this] { launchDetached(_requestVerification()); });
    auto* contact = new KindButton(KindButton::Kind::outlined, LineIcon::headset, QStringLiteral("Contacter lassistance"));
    contact->setObjectName(QStringLiteral("contactSupportButton"));
    connect(contact, &QPushButton::clicked, this, [this] { _contactSupport(); });
    for (QWidget* button : {static_cast<QWidget*>(m_goRealButton), static_cast<QWidget*>(verify),
                            static_cast<QWidget*>(contact)})
        wrap->addWidget(button);
    m_column->addWidget(buttons);
    m_column->addStretch(1);

    QScrollArea* scroll = framelessScroll(content);
    // Attached to the scroll area rather than to the page, so the app bar of the standalone form
    // is not part of what it is attached to.
    m_busyLayer = new BusyLayer(scroll, 0.06);
    // An embedded page passes no app bar, because the frame around it already shows the title.
    fillAccountPage(this, scroll, m_embedded ? nullptr : new PageAppBar(QStringLiteral("Passer au reel")));

    // Has to follow the creation of the column, the notice and the main button, as it uses them
    // without null checks.
    rebuildHeader();
    // Read on the next turn: the first frame shows the form outside demo mode.
    QMetaObject::invokeMethod(this, [this] { launchDetached(_load()); }, Qt::QueuedConnection);
}

bool GoRealWorkspacePage::stepsTwoPerRow() const
{
    return m_steps->isWide();
}

// Safe to repeat: it makes a new header with new buttons each time and hands it to placeHeader(),
// while the notice and the main button are kept and only updated. In demo mode the header has two
// actions, leave and help; outside it, only help.
void GoRealWorkspacePage::rebuildHeader()
{
    const QColor primary = ThemeColors::primary(this);
    // The buttons have no parent yet; they are passed on to the header created below.
    QList<QWidget*> actions;
    if (isInDemo()) {
        auto* leave = new KindButton(KindButton::Kind::filled, LineIcon::logout, QStringLiteral("Quitter la demonstration"));
        leave->setObjectName(QStringLiteral("leaveDemoAction"));
        connect(leave, &QPushButton::clicked, this, [this] { launchDetached(_exitSandbox()); });
        actions << leave;
    }
    auto* help = new KindButton(KindButton::Kind::outlined, LineIcon::headset, QStringLiteral("Assistance"));
    help->setObjectName(QStringLiteral("helpAction"));
    connect(help, &QPushButton::clicked, this, [this] { _contactSupport(); });
    actions << help;
    auto* header = new CompactTiravendHeader(
        QStringLiteral("Creer mon vrai espace de travail"),
        QStringLiteral("Vous avez teste TiraVend avec des donnees dexemple. Vous pouvez maintenant preparer votre vraie "
                       "activite."),
        lineIcon(LineIcon::person, primary), actions);
    header->setObjectName(QStringLiteral("goRealHeader"));
    placeHeader(header);
    // Uses the same condition as the header's leave button, so the notice, that button and the
    // main button change together.
    m_notice->setVisible(isInDemo());
    m_goRealButton->setEnabled(isInDemo());
}

QCoro::Task<> GoRealWorkspacePage::_load()
{
    co_await readStatus();
}

// Asks first and stops without calling the service if the answer is no. The success message needs
// two things: runSandboxCall() reporting success and the page still being there.
QCoro::Task<> GoRealWorkspacePage::_exitSandbox()
{
    // Taken before the first wait, and read only after the service call, when the page may already
    // have been closed.
    QPointer<GoRealWorkspacePage> self(this);
    if (!co_await confirmWhileIdle(QStringLiteral("Creer mon vrai espace de travail"),
                                   QStringLiteral("Les donnees de demonstration seront supprimees. Vous pourrez ensuite "
                                                  "saisir vos vrais produits, vos vraies ventes et votre vraie caisse."),
                                   QStringLiteral("Passer au reel")))
        co_return;
    // Captures nothing, so the call itself does not depend on the page staying alive.
    std::function<QCoro::Task<>()> exit = []() -> QCoro::Task<> { co_await SandboxService::instance().exitSandbox(); };
    // A failure goes on to the top-level report.
    if (co_await runSandboxCall(std::move(exit)) && self)
        AppFeedbackService::instance().showSuccess(this, kExitSuccessText);
}

QCoro::Task<> GoRealWorkspacePage::_requestVerification()
{
    // Refuses a second request while another operation is running. No co_await stands between this
    // test and setBusy(true), so another click cannot slip in between them.
    if (isBusy())
        co_return;
    QPointer<GoRealWorkspacePage> self(this);
    setBusy(true);
    // A successful call fills message. An exception skips the assignment and fills failure
    // instead, which leads to the else branch below.
    std::optional<QString> message;
    std::exception_ptr failure;
    try {
        // Lives in the coroutine frame, so it lasts until the awaited call has finished and is
        // destroyed at the end of the try block.
        AuthService auth;
        message = co_await auth.requestEmailVerification();
    } catch (...) {
        // Shown to the user in the error card below.
        failure = std::current_exception();
    }
    // If the page was closed meanwhile, the result is dropped without a message, because the
    // feedback calls below need the page.
    if (!self)
        co_return;
    if (message) {
        AppFeedbackService::instance().showSuccess(this, *message);
    } else {
        // An exception_ptr cannot be inspected directly, so it is thrown again to recover its
        // type. A std::exception goes to showError() as an object; anything else becomes the text
        // "UNKNOWN_ERROR".
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            // Shown to the user in the error card.
            AppFeedbackService::instance().showError(this, error);
        } catch (...) {
            // Shown to the user in the error card.
            AppFeedbackService::instance().showError(this, QStringLiteral("UNKNOWN_ERROR"));
        }
    }
    // Both branches arrive here, since the handlers above end the rethrown exception. Returning
    // earlier with the page alive would leave it busy.
    setBusy(false);
}

// Only shows a text that tells the user where to go; it opens no page and sends nothing.
void GoRealWorkspacePage::_contactSupport()
{
    AppFeedbackService::instance().showSuccess(this, kHelpText, kHelpDuration);
}
