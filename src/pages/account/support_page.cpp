/*
 * Builds the support form and sends its request, or opens a WhatsApp conversation instead. The
 * constructor creates the widgets once; after that, edits to the two text fields and changes of
 * the sending state go through refresh(), which brings the counter, the answer line, the buttons
 * and the spinner up to date. _submit() validates, waits for the request service and reports the
 * outcome in a snack bar. The request type and module live in the two choice grids, which start
 * with a selection, so only the description and the contact need checking.
 */
#include "pages/account/support_page.h"

#include "core/logging/best_effort.h"
#include "core/platform/url_opener.h"
#include "core/utils/async_task.h"
#include "core/values/support_contact_settings.h"
#include "pages/account/account_page_frame.h"
#include "pages/account/snack_bar.h"
#include "pages/account/support_choice_grid.h"
#include "services/support_request_service.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/drop_shadow.h"
#include "widgets/frameless_scroll.h"
#include "widgets/kind_button.h"
#include "widgets/label_factory.h"
#include "widgets/rounded_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

const QString SupportPage::kSentText =
    QStringLiteral("Votre demande a ete enregistree. Lequipe Valdrino vous repondra des que possible.");
const QString SupportPage::kKeptText = QStringLiteral(
    "Votre demande est gardee sur cet appareil. Elle pourra etre renvoyee quand la connexion sera disponible.");
const QString SupportPage::kNoContactLine = QStringLiteral("Reponse : indiquez un contact pour recevoir le retour.");

namespace {

const QColor kErrorRed(0xDC, 0x26, 0x26);
const QColor kMessagingGreen(0x1E, 0x8E, 0x3E);

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The keys, not the labels, are what type() returns and the request carries.
const QList<SupportChoiceGrid::Choice>& requestTypes()
{
    static const QList<SupportChoiceGrid::Choice> types = {
        {QStringLiteral("bug"), QStringLiteral("Bug"), LineIcon::wrench},
        {QStringLiteral("question"), QStringLiteral("Question"), LineIcon::errorOutline},
        {QStringLiteral("suggestion"), QStringLiteral("Suggestion"), LineIcon::sparkle},
        {QStringLiteral("aide"), QStringLiteral("Assistance"), LineIcon::headset},
        {QStringLiteral("compte"), QStringLiteral("Compte"), LineIcon::person},
        {QStringLiteral("suppression"), QStringLiteral("Suppression"), LineIcon::broom},
        {QStringLiteral("autre"), QStringLiteral("Autre"), LineIcon::menu},
    };
    return types;
}

// Key and label are the same text here, so renaming a module on screen also changes the value sent
// with the request and the one quoted in the WhatsApp message.
QList<SupportChoiceGrid::Choice> modules()
{
    QList<SupportChoiceGrid::Choice> list = {{QStringLiteral("TiraVend"), QStringLiteral("TiraVend"), LineIcon::pointOfSale}};
    for (const char* name : {"OrdaMontex", "MavuTrelsa", "WUZ", "PaxiDru", "Valdrino Core", "Autre"})
        list.append({QString::fromLatin1(name), QString::fromLatin1(name), LineIcon::appsGrid});
    return list;
}

// `context` only supplies the theme colour; the line has no parent until a layout takes it. The
// colour is written into the style sheet once and does not follow later theme changes.
QWidget* supportDivider(QWidget* context)
{
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(ThemeColors::divider(context).name(QColor::HexArgb)));
    return line;
}

QLabel* mutedLabel(const QString& text, int size, QWidget* context)
{
    auto* label = plainLabel(text, size, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(context), 0.62), context);
    label->setWordWrap(true);
    return label;
}

// Upper case, with a red " *" when the field is required.
QWidget* sectionLabel(const QString& text, bool required, QWidget* context)
{
    auto* row = new QWidget;
    auto* line = rowLayout(row, {0, 6, 0, 0}, 0);
    line->addWidget(plainLabel(text.toUpper(), 12, QFont::Bold, ThemeColors::withOpacity(ThemeColors::onSurface(context), 0.75), row));
    if (required)
        line->addWidget(plainLabel(QStringLiteral(" *"), 12, QFont::Bold, kErrorRed, row));
    line->addStretch(1);
    return row;
}

// Starts empty and hidden, so it takes no room in the form until _submit() has something to
// report.
QLabel* errorLine(const QString& name, QWidget* context)
{
    auto* label = plainLabel(QString(), 12, QFont::Normal, kErrorRed, context);
    label->setObjectName(name);
    label->hide();
    return label;
}

} // namespace

SupportPage::SupportPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("supportPage"));
    auto* content = new QWidget;
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    column->addWidget(buildCard());
    auto* footer = mutedLabel(QStringLiteral("Assistance WhatsApp : ") + SupportContactSettings::phoneDisplay + QLatin1Char('.'),
                              12, this);
    footer->setObjectName(QStringLiteral("supportFooter"));
    footer->setAlignment(Qt::AlignCenter);
    column->addWidget(footer);
    column->addStretch(1);
    // The column is filled before it has a widget; setLayout() then makes the holder the parent of
    // what the column contains.
    auto* holder = new QWidget;
    holder->setLayout(column);
    // Centred, as wide as the page allows up to the limit.
    holder->setMaximumWidth(kMaxWidth);
    // With stretches of 1, 1000 and 1 the holder takes nearly all the width until it reaches its
    // maximum; beyond that the two sides share the rest equally and keep it centred.
    outer->addStretch(1);
    outer->addWidget(holder, 1000);
    outer->addStretch(1);

    fillAccountPage(this, framelessScroll(content));
    // Has to come after buildCard(), because refresh() uses the fields, labels and buttons that
    // buildForm() creates.
    refresh();
}

QWidget* SupportPage::buildCard()
{
    const QColor ink = ThemeColors::onSurface(this);
    auto* card = new RoundedPanel;
    card->setObjectName(QStringLiteral("supportCard"));
    card->setRadius(16);
    card->setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.6));
    castShadow(card, 16, 3, QColor(0, 0, 0, 28));
    auto* column = columnLayout(card, {16, 14, 16, 16}, 10);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(plainLabel(QStringLiteral("Signaler un probleme"), 18, QFont::Bold, ink, card));
    titles->addWidget(mutedLabel(
        QStringLiteral("Nous attachons automatiquement les informations techniques utiles pour aider lequipe Valdrino."), 13,
        card));
    header->addLayout(titles, 1);
    auto* close = new QToolButton(card);
    close->setObjectName(QStringLiteral("supportClose"));
    close->setToolTip(QStringLiteral("Fermer"));
    close->setAutoRaise(true);
    // The icon set has no cross: the multiplication sign stands in for it.
    close->setText(QStringLiteral("✕"));
    // Closing only pops the page and, unlike cancel(), leaves the fields alone. Nothing happens
    // when the page has no stack or is the bottom one.
    connect(close, &QToolButton::clicked, this, [this] {
        NavigationStack* stack = NavigationStack::of(this);
        if (stack != nullptr && stack->canPop())
            stack->pop();
    });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(supportDivider(this));

    auto* messaging = new QPushButton(lineIcon(LineIcon::robot, Qt::white), QStringLiteral("Discuter sur WhatsApp"));
    messaging->setObjectName(QStringLiteral("supportWhatsApp"));
    messaging->setFixedHeight(42);
    messaging->setCursor(Qt::PointingHandCursor);
    messaging->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px; "
                                            "font-weight: 700; }")
                                 .arg(kMessagingGreen.name()));
    connect(messaging, &QPushButton::clicked, this, [this] { _openWhatsApp(); });
    column->addWidget(messaging);

    auto* orRow = new QHBoxLayout;
    orRow->setSpacing(8);
    orRow->addWidget(supportDivider(this), 1);
    orRow->addWidget(mutedLabel(QStringLiteral("ou ouvrez un ticket"), 12, card));
    orRow->addWidget(supportDivider(this), 1);
    column->addLayout(orRow);
    column->addWidget(buildForm());
    return card;
}

QWidget* SupportPage::buildForm()
{
    auto* form = new QWidget;
    auto* column = columnLayout(form, {0, 0, 0, 0}, 6);

    column->addWidget(sectionLabel(QStringLiteral("Type"), false, this));
    // The preselected key must be one of the keys in requestTypes(); otherwise no tile would be
    // drawn as chosen and type() would still return that key. The same holds for the module grid
    // below.
    m_types = new SupportChoiceGrid(requestTypes(), QStringLiteral("supportType"), QStringLiteral("bug"));
    column->addWidget(m_types);
    column->addWidget(sectionLabel(QStringLiteral("Module concerne"), false, this));
    m_modules = new SupportChoiceGrid(modules(), QStringLiteral("supportModule"), QStringLiteral("TiraVend"));
    column->addWidget(m_modules);

    column->addWidget(sectionLabel(QStringLiteral("Description"), true, this));
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("supportDescription"));
    m_description->setPlaceholderText(
        QStringLiteral("Expliquez simplement ce qui ne fonctionne pas ou ce dont vous avez besoin."));
    // Tab moves on to the next field instead of inserting a tab character in the text.
    m_description->setTabChangesFocus(true);
    const int line = QFontMetrics(m_description->font()).lineSpacing();
    // Between five and seven lines of text, plus 14 px of allowance: with a line spacing of 16 px
    // that is 94 to 126 px. Longer text scrolls.
    m_description->setMinimumHeight(line * 5 + 14);
    m_description->setMaximumHeight(line * 7 + 14);
    // The limit is applied first so that refresh() counts the shortened text.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        limitDescription();
        refresh();
    });
    column->addWidget(m_description);
    m_descriptionError = errorLine(QStringLiteral("supportDescriptionError"), this);
    column->addWidget(m_descriptionError);
    m_counter = mutedLabel(QString(), 12, this);
    m_counter->setObjectName(QStringLiteral("supportCounter"));
    m_counter->setAlignment(Qt::AlignRight);
    column->addWidget(m_counter);

    column->addWidget(sectionLabel(QStringLiteral("Votre contact"), true, this));
    m_contact = new QLineEdit;
    m_contact->setObjectName(QStringLiteral("supportContact"));
    m_contact->setPlaceholderText(QStringLiteral("Telephone ou e-mail"));
    m_contact->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    connect(m_contact, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(m_contact);
    m_contactError = errorLine(QStringLiteral("supportContactError"), this);
    column->addWidget(m_contactError);
    m_answerLine = mutedLabel(QString(), 12, this);
    m_answerLine->setObjectName(QStringLiteral("supportAnswerLine"));
    column->addWidget(m_answerLine);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_cancel = new KindButton(KindButton::Kind::outlined, LineIcon::arrowBack, QStringLiteral("Annuler"));
    m_cancel->setObjectName(QStringLiteral("supportCancel"));
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    m_send = new KindButton(KindButton::Kind::filled, LineIcon::outbox, QStringLiteral("Envoyer"));
    m_send->setObjectName(QStringLiteral("supportSend"));
    // _submit() is a coroutine and a click handler cannot wait for it, so it is launched detached
    // and has to cope by itself with the page going away.
    connect(m_send, &QPushButton::clicked, this, [this] { launchDetached(_submit()); });
    m_sendSpinner = new CircularProgress(17, 2, m_send);
    m_sendSpinner->setColor(ThemeColors::onPrimary(this));
    // The spinner is a child of the button and is not in any layout, so it is placed by hand. The
    // 48 is the button height fixed just below, giving y = 15 in whole pixels; change both
    // together.
    m_sendSpinner->move(14, (48 - 17) / 2);
    m_sendSpinner->hide();
    for (KindButton* button : {m_cancel, m_send}) {
        button->setFixedHeight(48);
        buttons->addWidget(button, 1);
    }
    column->addSpacing(6);
    column->addLayout(buttons);
    return form;
}

// Refers to the string held by the grid, so the value changes with the selection; copy it to keep
// it. The same goes for module().
const QString& SupportPage::type() const
{
    return m_types->selected();
}

const QString& SupportPage::module() const
{
    return m_modules->selected();
}

// Applies the same two field rules as _submit() and also refuses while a request is under way. The
// minimum is compared with the trimmed text, so spaces at either end do not count towards it.
bool SupportPage::_canSubmit() const
{
    return !m_sending && m_description->toPlainText().trimmed().size() >= kMinDescription
        && !m_contact->text().trimmed().isEmpty();
}

void SupportPage::limitDescription()
{
    const QString text = m_description->toPlainText();
    if (text.size() <= kMaxDescription)
        return;
    // Typing (or pasting) stops at the limit; the cursor stays at the end.
    const QSignalBlocker blocker(m_description);
    // Signals are blocked because setPlainText() would emit textChanged and run this handler again
    // from inside itself. The caller's refresh() makes up for the lost signal.
    m_description->setPlainText(text.left(kMaxDescription));
    // setPlainText() puts the cursor back at the start, which would send the next keystroke there.
    m_description->moveCursor(QTextCursor::End);
}

// Recomputes everything from the fields and m_sending, so it can be called at any time once the
// form exists. The error lines are left out: they keep what the last _submit() put there.
void SupportPage::refresh()
{
    // Counts the text as typed, spaces included, because that is what limitDescription() cuts. A
    // description of blanks therefore moves the counter while the send button stays disabled.
    m_counter->setText(QStringLiteral("%1/%2").arg(m_description->toPlainText().size()).arg(kMaxDescription));
    const QString contact = m_contact->text().trimmed();
    m_answerLine->setText(contact.isEmpty() ? kNoContactLine : QStringLiteral("Reponse a : ") + contact);
    m_send->setEnabled(_canSubmit());
    m_cancel->setEnabled(!m_sending);
    m_sendSpinner->setVisible(m_sending);
    // A zero icon size hides the button's icon while the spinner turns in its place, and 18 px
    // brings it back afterwards.
    m_send->setIconSize(m_sending ? QSize(0, 0) : QSize(18, 18));
}

void SupportPage::snack(const QString& text, FeedbackType type)
{
    showSnackBar(this, text, type);
}

// Both error lines are updated on each call, so a corrected field loses its message. The
// description and contact are copied before the wait, so what is sent is the text at the moment of
// the click.
QCoro::Task<> SupportPage::_submit()
{
    const QString description = m_description->toPlainText().trimmed();
    const QString contact = m_contact->text().trimmed();
    const bool descriptionOk = description.size() >= kMinDescription;
    const bool contactOk = !contact.isEmpty();
    m_descriptionError->setText(descriptionOk ? QString() : QStringLiteral("Decrivez votre demande en quelques mots."));
    m_descriptionError->setVisible(!descriptionOk);
    m_contactError->setText(contactOk ? QString() : QStringLiteral("Indiquez un contact pour la reponse."));
    m_contactError->setVisible(!contactOk);
    // The m_sending test stops a second request from starting while the first is still waiting.
    if (!descriptionOk || !contactOk || m_sending)
        co_return;

    // The page can be destroyed while the request is under way. The guarded pointer is created
    // before the wait and turns null in that case, so no member may be touched after it until the
    // check has passed.
    QPointer<SupportPage> self(this);
    m_sending = true;
    refresh();
    const bool accepted =
        co_await SupportRequestService::instance().sendRequest(contact, description, module(), type());
    if (!self)
        co_return;
    // Reset before clear(), since clearing the text fires textChanged and so refresh(), which
    // reads this flag. The contact stays filled in for a further request.
    m_sending = false;
    m_description->clear();
    refresh();
    // A refusal is shown as information, not as an error: the message tells the user that the
    // request is kept on the device. The description has been cleared in both cases.
    if (accepted)
        snack(kSentText, FeedbackType::success);
    else
        snack(kKeptText, FeedbackType::info);
}

// Empties the contact as well, unlike a completed submission. The fields are cleared even when
// there is no page to go back to, which leaves a blank form on screen. refresh() disables the
// button while a request is being sent.
void SupportPage::cancel()
{
    m_description->clear();
    m_contact->clear();
    NavigationStack* stack = NavigationStack::of(this);
    if (stack != nullptr && stack->canPop())
        stack->pop();
}

// Tries the app link, then the web link, and stops at the first one that opens. If neither does,
// the snack bar gives the phone number so the user still has a way to get in touch.
void SupportPage::_openWhatsApp()
{
    const QString message = QStringLiteral("Bonjour Valdrino, jai besoin daide sur ") + module() + QLatin1Char('.');
    // `opened` starts false and changes only once openUrl() has returned, so an attempt that
    // breaks off counts as not opened and the next link is tried. Each attempt has its own event
    // name, which tells the two apart.
    const auto tryOpen = [](const QUrl& url, const char* event) {
        bool opened = false;
        runBestEffort(event, [&] { opened = UrlOpener::installed().openUrl(url); });
        return opened;
    };
    if (tryOpen(SupportContactSettings::messagingAppUrl(message), "SUPPORT_MESSAGING_APP_OPEN_FAILED"))
        return;
    if (tryOpen(SupportContactSettings::messagingUrl(message), "SUPPORT_MESSAGING_WEB_OPEN_FAILED"))
        return;
    snack(QStringLiteral("WhatsApp na pas pu etre ouvert. Contactez Valdrino au ") + SupportContactSettings::phoneDisplay
              + QLatin1Char('.'),
          FeedbackType::error);
}
