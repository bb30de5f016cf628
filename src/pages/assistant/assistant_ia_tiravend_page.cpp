/*
 * Runs the assistant screen: it loads conversations, sends questions, stores the replies and tells
 * the chat column and the panels what to show. Gestures that need the store start detached
 * coroutines, which work through the local store, read the result back and then update
 * m_conversations, m_active, m_period and the message model; showActive carries that state to the
 * widgets. The page can be destroyed while a coroutine waits, so each holds a QPointer and tests
 * it before it writes to members again. _ask ignores questions until a conversation is active,
 * which _boot sees to.
 */
#include "pages/assistant/assistant_ia_tiravend_page.h"

#include "core/logging/best_effort.h"
#include "core/notifications/tiravend_notification_coordinator.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "pages/assistant/assistant_access_sheet.h"
#include "pages/assistant/assistant_chat_column.h"
#include "pages/assistant/assistant_conversation_panel.h"
#include "pages/assistant/assistant_message_model.h"
#include "repositories/ai_conversation_repository.h"
#include "services/ai_assistant_service.h"
#include "ui/box_layouts.h"
#include "ui/circular_progress.h"
#include "ui/screen_push.h"
#include "ui/theme_colors.h"
#include "widgets/confirm_dialog.h"
#include "widgets/line_icons.h"
#include "widgets/page_app_bar.h"
#include "widgets/pos/bottom_sheet.h"

#include <QHBoxLayout>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

const QString kModule = QStringLiteral("tiravend");
const QString kOpenFailed = QStringLiteral("Impossible de lire les conversations enregistrees sur cet appareil.");
const QString kAskFailed =
    QStringLiteral("La question ou sa reponse n'a pas pu etre enregistree sur cet appareil. Reessayez.");
const QString kActionFailed = QStringLiteral("Action impossible sur les conversations enregistrees. Reessayez.");

// The tooltip doubles as the accessible name, because the button shows only an icon.
QToolButton* barButton(LineIcon icon, const QString& tooltip, const QString& name, QWidget* owner)
{
    auto* button = new QToolButton(owner);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setIcon(lineIcon(icon, ThemeColors::onSurface(owner)));
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

AssistantIaTiravendPage::AssistantIaTiravendPage(QWidget* parent)
    : QWidget(parent)
    , m_store(AiConversationRepository::instance())
    , m_model(new AssistantMessageModel(this))
{
    setObjectName(QStringLiteral("assistantIaTiravendPage"));
    // A subclass of plain QWidget paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* page = columnLayout(this, {0, 0, 0, 0}, 0);

    auto* bar = new PageAppBar(AssistantTexts::screenTitle, this);
    auto* newButton = barButton(LineIcon::plus, QStringLiteral("Nouvelle conversation"),
                                QStringLiteral("newConversationButton"), this);
    connect(newButton, &QToolButton::clicked, this, [this] { launchDetached(_newConversation()); });
    bar->addAction(newButton);
    m_syncButton = barButton(LineIcon::sync, QStringLiteral("Synchroniser"), QStringLiteral("syncButton"), this);
    // The false makes this a visible refresh: the sync button is disabled and the panels show
    // their bar until it ends.
    connect(m_syncButton, &QToolButton::clicked, this, [this] { launchDetached(_refreshFromCore(false)); });
    bar->addAction(m_syncButton);
    auto* history = barButton(LineIcon::longReceipt, QStringLiteral("Historique"), QStringLiteral("historyButton"), this);
    connect(history, &QToolButton::clicked, this, &AssistantIaTiravendPage::openHistory);
    bar->addAction(history);
    page->addWidget(bar);

    m_body = new QStackedWidget(this);
    auto* loading = new QWidget(m_body);
    loading->setObjectName(QStringLiteral("assistantLoading"));
    auto* loadingRow = new QHBoxLayout(loading);
    auto* spinner = new CircularProgress(36, 3.2, loading);
    spinner->setColor(ThemeColors::primary(this));
    loadingRow->addWidget(spinner, 0, Qt::AlignCenter);
    // The spinner becomes index 0 of the stack and the content added further down index 1;
    // setLoading relies on this order.
    m_body->addWidget(loading);

    auto* content = new QWidget(m_body);
    auto* row = rowLayout(content, {0, 0, 0, 0}, 0);
    m_panel = newPanel(false);
    m_panel->setFixedWidth(kPanelWidth);
    row->addWidget(m_panel);
    m_divider = new QFrame(content);
    m_divider->setObjectName(QStringLiteral("panelDivider"));
    m_divider->setFrameShape(QFrame::VLine);
    m_divider->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeColors::divider(this).name()));
    row->addWidget(m_divider);
    m_column = new AssistantChatColumn(m_model, content);
    connect(m_column, &AssistantChatColumn::periodChosen, this, &AssistantIaTiravendPage::_setPeriod);
    connect(m_column, &AssistantChatColumn::promptChosen, this,
            [this](const QString& question, const QString& period) { launchDetached(_ask(question, period)); });
    connect(m_column, &AssistantChatColumn::sendRequested, this,
            [this](const QString& text) { launchDetached(_ask(text)); });
    connect(m_column, &AssistantChatColumn::messageClicked, this, &AssistantIaTiravendPage::onMessageClicked);
    // Retry runs the whole opening again, spinner included.
    connect(m_column, &AssistantChatColumn::retryRequested, this, [this] { launchDetached(_boot()); });
    row->addWidget(m_column, 1);
    m_body->addWidget(content);
    page->addWidget(m_body, 1);

    placePanel();
    setLoading(true);
    // Comes last because a QCoro task runs at once up to its first real wait, and _boot uses
    // m_body and m_column from its first lines.
    launchDetached(_boot());
}

AssistantIaTiravendPage::~AssistantIaTiravendPage() = default;

// Makes both the side panel and the one in the history sheet, with the current state already
// filled in, so a sheet opened during a visible refresh shows its bar as well.
AssistantConversationPanel* AssistantIaTiravendPage::newPanel(bool inHistory)
{
    auto* panel = new AssistantConversationPanel(this);
    // In the history sheet "Nouvelle" and "Supprimer" first close the sheet.
    connect(panel, &AssistantConversationPanel::newRequested, this, [this, inHistory] {
        if (inHistory)
            closeHistory();
        launchDetached(_newConversation());
    });
    // The uuid is looked up at the time of the click; one that has left m_conversations selects
    // nothing. The sheet is not closed here but in _selectConversation, once the messages are
    // there.
    connect(panel, &AssistantConversationPanel::selected, this, [this, inHistory](const QString& uuid) {
        if (const auto conversation = conversationByUuid(uuid))
            launchDetached(_selectConversation(*conversation, inHistory));
    });
    connect(panel, &AssistantConversationPanel::deleteRequested, this, [this, inHistory](const QString& uuid) {
        if (inHistory)
            closeHistory();
        launchDetached(confirmDelete(uuid));
    });
    connect(panel, &AssistantConversationPanel::refreshRequested, this,
            [this] { launchDetached(_refreshFromCore(true)); });
    panel->setRefreshing(m_refreshing);
    panel->setConversations(m_conversations, m_active ? toQt(m_active->conversationUuid) : QString());
    return panel;
}

// isHidden tells what placePanel last set. isVisible would also be false while the page, or the
// content behind the spinner, is not on the screen.
bool AssistantIaTiravendPage::isPanelShown() const
{
    return !m_panel->isHidden();
}

// A width equal to kPanelMinWidth still counts as wide. Below it the list of conversations is
// reached through the history sheet.
void AssistantIaTiravendPage::placePanel()
{
    const bool wide = width() >= kPanelMinWidth;
    m_panel->setVisible(wide);
    m_divider->setVisible(wide);
}

void AssistantIaTiravendPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePanel();
}

void AssistantIaTiravendPage::setLoading(bool loading)
{
    m_loading = loading;
    m_body->setCurrentIndex(loading ? 0 : 1);
}

// The flag guards _ask, the model gets the typing entry and the column disables its buttons; set
// together here so that the three agree.
void AssistantIaTiravendPage::setSending(bool sending)
{
    m_sending = sending;
    m_model->setTyping(sending);
    m_column->setSending(sending);
}

void AssistantIaTiravendPage::setRefreshing(bool refreshing)
{
    m_refreshing = refreshing;
    m_syncButton->setEnabled(!refreshing);
    m_panel->setRefreshing(refreshing);
    if (m_historyPanel != nullptr)
        m_historyPanel->setRefreshing(refreshing);
}

void AssistantIaTiravendPage::showConversations()
{
    const QString active = m_active ? toQt(m_active->conversationUuid) : QString();
    m_panel->setConversations(m_conversations, active);
    if (m_historyPanel != nullptr)
        m_historyPanel->setConversations(m_conversations, active);
}

// Call it after a change of m_active, m_period or m_conversations, or the pill, the chips and the
// lists keep the old values. Messages are not part of it: they go to m_model directly.
void AssistantIaTiravendPage::showActive()
{
    // The pill shows the stored word, not its label.
    m_column->setStatusWord(m_active ? toQt(m_active->syncStatus) : QStringLiteral("local"));
    m_column->setPeriod(m_period);
    showConversations();
}

void AssistantIaTiravendPage::showError(const QString& text, bool withRetry)
{
    m_column->showError(text, withRetry);
}

void AssistantIaTiravendPage::hideError()
{
    m_column->hideError();
}

// Returns a copy, so the result stays valid when a coroutine later replaces m_conversations.
std::optional<AiConversationLocal> AssistantIaTiravendPage::conversationByUuid(const QString& uuid) const
{
    const auto found = std::find_if(m_conversations.begin(), m_conversations.end(),
                                    [&uuid](const AiConversationLocal& c) { return toQt(c.conversationUuid) == uuid; });
    if (found == m_conversations.end())
        return std::nullopt;
    return *found;
}

// Changes the period of the page, used for the next question or new conversation. The stored
// conversation is not touched, and selecting one later replaces this value with its own period.
void AssistantIaTiravendPage::_setPeriod(const QString& period)
{
    m_period = period;
    showActive();
}

void AssistantIaTiravendPage::_scrollToBottom()
{
    m_column->scrollToBottom(kScrollMs);
}

// Copies the messages of one conversation from the Core API into the store. Without access it
// leaves the store as it is, so callers read the store afterwards in both cases. The uuid comes by
// value because a coroutine keeps its parameters across a wait, but not what a reference points
// to.
QCoro::Task<> AssistantIaTiravendPage::_syncMessagesFromCore(AiConversationRepository& store, QString conversationUuid)
{
    if (!SessionManager::canUseCoreApi())
        co_return;
    const std::vector<AiMessageLocal> remote = co_await AiAssistantService().messagesFor(conversationUuid);
    for (const AiMessageLocal& message : remote)
        co_await store.upsertMessage(message, false);
}

// Creates the conversation and its first message in the store before contacting the Core API, so
// it exists without access too. What the service returns is written to the store only: the result
// is still the record as first created, and callers read the list again for the latest copy.
QCoro::Task<AiConversationLocal> AssistantIaTiravendPage::_createLocalConversation(AiConversationRepository& store,
                                                                                  bool welcome, QString period)
{
    const AiConversationLocal conversation = co_await store.createConversation(period);
    const QString uuid = toQt(conversation.conversationUuid);
    // The next _boot reads this uuid back to choose the conversation to open.
    store.rememberActiveConversation(uuid);
    const QString text = welcome ? AssistantTexts::greeting : AssistantTexts::newConversation;
    Json meta = Json::object();
    if (welcome)
        meta["welcome"] = true;
    co_await store.addMessage(text, uuid, meta, period, false, QStringLiteral("assistant"), QStringLiteral("local"));
    if (SessionManager::canUseCoreApi()) {
        const std::optional<AiConversationLocal> remote = co_await AiAssistantService().createConversation(uuid, period);
        if (remote)
            co_await store.upsertConversation(*remote, false);
    }
    co_return conversation;
}

// Opens the screen, at the start and on a retry: refresh, list, create a conversation if there is
// none, choose the active one, fetch its messages, list again. booted follows success and failure
// alike, but not when the page is gone.
QCoro::Task<> AssistantIaTiravendPage::_boot()
{
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    const QString period = m_period;
    setLoading(true);
    hideError();
    try {
        // Quiet, as the spinner already shows, and without messages: the conversation to open is
        // chosen only below, where its messages are fetched.
        co_await _refreshFromCore(true, false);
        if (self == nullptr)
            co_return;
        std::vector<AiConversationLocal> conversations = co_await store.listConversations(kModule);
        AiConversationLocal active;
        QString activePeriod = period;
        if (conversations.empty()) {
            active = co_await _createLocalConversation(store, true, period);
            conversations = co_await store.listConversations(kModule);
        } else {
            const std::optional<QString> remembered = store.activeConversationUuid();
            // With nothing remembered, or a uuid that is no longer listed, the first conversation
            // of the list is opened.
            const auto found = std::find_if(conversations.begin(), conversations.end(), [&](const AiConversationLocal& c) {
                return remembered && toQt(c.conversationUuid) == *remembered;
            });
            active = found != conversations.end() ? *found : conversations.front();
            activePeriod = toQt(active.period);
        }
        const QString uuid = toQt(active.conversationUuid);
        store.rememberActiveConversation(uuid);
        co_await _syncMessagesFromCore(store, uuid);
        std::vector<AiMessageLocal> messages = co_await store.messagesFor(uuid);
        conversations = co_await store.listConversations(kModule);
        if (self == nullptr)
            co_return;
        // The stored copy carries the latest sync status.
        for (const AiConversationLocal& listed : conversations) {
            if (listed.conversationUuid == active.conversationUuid)
                active = listed;
        }
        // No co_await follows in this block, so the list, the active conversation and the messages
        // change in one go and no other coroutine sees half of them.
        m_conversations = std::move(conversations);
        m_active = active;
        m_period = activePeriod;
        m_model->setMessages(std::move(messages));
        showActive();
        setLoading(false);
        _scrollToBottom();
    } catch (const std::exception& error) {
        logSwallowedFailure("AI_CHAT_OPEN_FAILED", error.what());
        if (self == nullptr)
            co_return;
        // Leaves no active conversation, so _ask does nothing until a retry or a new conversation
        // provides one.
        m_conversations.clear();
        m_active.reset();
        m_model->setMessages({});
        showActive();
        setLoading(false);
        showError(kOpenFailed, true);
    }
    emit booted();
}

// Brings the conversations, and on request the active one's messages, from the Core API into the
// store and then reloads from there. It does nothing without access or while a visible refresh
// runs. A quiet refresh does not set m_refreshing, so it shows no bar and does not hold back
// another one.
QCoro::Task<> AssistantIaTiravendPage::_refreshFromCore(bool quiet, bool reloadActiveMessages)
{
    if (!SessionManager::canUseCoreApi() || m_refreshing)
        co_return;
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    // The uuid as it is at the start; the user can select another conversation during the waits,
    // which is why it is compared again below.
    const std::optional<QString> active =
        m_active ? std::optional<QString>(toQt(m_active->conversationUuid)) : std::nullopt;
    if (!quiet)
        setRefreshing(true);
    // A visible refresh ends its refreshing state also when a step fails.
    const auto done = qScopeGuard([self, quiet] {
        if (!quiet && self != nullptr)
            self->setRefreshing(false);
    });
    const std::vector<AiConversationLocal> remote = co_await AiAssistantService().listConversations();
    for (const AiConversationLocal& conversation : remote)
        co_await store.upsertConversation(conversation, false);
    if (reloadActiveMessages && active)
        co_await _syncMessagesFromCore(store, *active);
    std::vector<AiConversationLocal> conversations = co_await store.listConversations(kModule);
    std::optional<std::vector<AiMessageLocal>> messages;
    if (active)
        messages = co_await store.messagesFor(*active);
    if (self == nullptr)
        co_return;
    m_conversations = std::move(conversations);
    // Takes over the refreshed copy of the active conversation; if the list no longer has it, the
    // old copy stays.
    if (m_active) {
        if (const auto stored = conversationByUuid(toQt(m_active->conversationUuid)))
            m_active = stored;
    }
    // Only the messages of the conversation still shown.
    if (messages && m_active && toQt(m_active->conversationUuid) == *active)
        m_model->setMessages(std::move(*messages));
    showActive();
}

// Members change only after the last wait, so a failure leaves the conversation shown before in
// place and adds just the error card.
QCoro::Task<> AssistantIaTiravendPage::_newConversation()
{
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    const QString period = m_period;
    try {
        const AiConversationLocal created = co_await _createLocalConversation(store, false, period);
        const QString uuid = toQt(created.conversationUuid);
        std::vector<AiConversationLocal> conversations = co_await store.listConversations(kModule);
        std::vector<AiMessageLocal> messages = co_await store.messagesFor(uuid);
        if (self == nullptr)
            co_return;
        m_conversations = std::move(conversations);
        // The listed copy is preferred because the answer of the Core API may have updated it; the
        // created one serves if the list does not have the uuid.
        m_active = conversationByUuid(uuid).value_or(created);
        m_model->setMessages(std::move(messages));
        hideError();
        showActive();
        _scrollToBottom();
    } catch (const std::exception& error) {
        logSwallowedFailure("AI_CHAT_NEW_CONVERSATION_FAILED", error.what());
        if (self != nullptr)
            showError(kActionFailed, false);
    }
}

// The conversation comes by value, since the click handler that starts this returns, and drops its
// own copy, while the coroutine still waits.
QCoro::Task<> AssistantIaTiravendPage::_selectConversation(AiConversationLocal conversation, bool fromHistory)
{
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    const QString uuid = toQt(conversation.conversationUuid);
    // Stored before the first wait, so the choice holds for the next opening even if the page goes
    // away in the meantime.
    store.rememberActiveConversation(uuid);
    co_await _syncMessagesFromCore(store, uuid);
    std::vector<AiMessageLocal> messages = co_await store.messagesFor(uuid);
    if (self == nullptr)
        co_return;
    // A refresh may have replaced m_conversations during the waits, hence the new lookup; the copy
    // passed in is the fallback.
    m_active = conversationByUuid(uuid).value_or(conversation);
    m_period = toQt(m_active->period);
    m_model->setMessages(std::move(messages));
    showActive();
    // Closed only now, so the chat behind the sheet already shows the chosen conversation.
    if (fromHistory)
        closeHistory();
    _scrollToBottom();
}

// Looks the conversation up before asking, so an unknown uuid opens no dialog. The copy lets the
// deletion go on even if m_conversations is replaced while the dialog is open.
QCoro::Task<> AssistantIaTiravendPage::confirmDelete(QString conversationUuid)
{
    QPointer<AssistantIaTiravendPage> self(this);
    const std::optional<AiConversationLocal> conversation = conversationByUuid(conversationUuid);
    if (!conversation)
        co_return;
    const bool confirmed =
        co_await ConfirmDialog::ask(this, QStringLiteral("Supprimer la conversation ?"),
                                    QStringLiteral("Cette conversation ne sera plus affichee dans l historique mobile."),
                                    QStringLiteral("Annuler"), QStringLiteral("Supprimer"));
    if (!confirmed || self == nullptr)
        co_return;
    co_await _deleteConversation(*conversation);
}

// Deletes in the store first, then through the service if access allows, and opens another
// conversation. If none is left, a new one with the greeting is created, so the screen does not
// end up without one.
QCoro::Task<> AssistantIaTiravendPage::_deleteConversation(AiConversationLocal conversation)
{
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    const QString period = m_period;
    const QString uuid = toQt(conversation.conversationUuid);
    try {
        co_await store.deleteConversation(conversation);
        if (SessionManager::canUseCoreApi())
            co_await AiAssistantService().deleteConversation(uuid);
        std::vector<AiConversationLocal> conversations = co_await store.listConversations(kModule);
        AiConversationLocal active;
        if (conversations.empty()) {
            active = co_await _createLocalConversation(store, true, period);
            conversations = co_await store.listConversations(kModule);
        } else {
            // The newest, whichever conversation was deleted.
            active = conversations.front();
            store.rememberActiveConversation(toQt(active.conversationUuid));
        }
        // Reads the store alone; unlike _selectConversation, no messages are fetched from the Core
        // API here.
        std::vector<AiMessageLocal> messages = co_await store.messagesFor(toQt(active.conversationUuid));
        if (self == nullptr)
            co_return;
        m_conversations = std::move(conversations);
        m_active = conversationByUuid(toQt(active.conversationUuid)).value_or(active);
        // A conversation without a period keeps the page's current one, where an empty word would
        // leave no period chip checked.
        if (!m_active->period.empty())
            m_period = toQt(m_active->period);
        m_model->setMessages(std::move(messages));
        hideError();
        showActive();
        _scrollToBottom();
    } catch (const std::exception& error) {
        logSwallowedFailure("AI_CHAT_DELETE_FAILED", error.what());
        if (self != nullptr)
            showError(kActionFailed, false);
    }
}

// Stores the question, asks the service, then stores the reply. The question is on the device
// before the service is contacted, so a later failure does not lose it. m_sending lets one
// question run at a time. The period of a suggestion chip wins over the page's and becomes the
// page's. askFinished follows success and failure, but not an ignored question or a page that is
// gone.
QCoro::Task<> AssistantIaTiravendPage::_ask(QString question, std::optional<QString> period)
{
    const QString text = question.trimmed();
    if (!m_active || text.isEmpty() || m_sending)
        co_return;
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    const QString usedPeriod = period.value_or(m_period);
    // Fixed for the whole exchange, so the reply is stored under the conversation in which the
    // question was asked.
    const QString conversationUuid = toQt(m_active->conversationUuid);
    hideError();
    setSending(true);
    try {
        const Json questionMeta = {
            {"needs_ai_reply", true}, {"awaiting_ai_reply", true}, {"source", "tiravend_assistant"}};
        const AiMessageLocal asked = co_await store.addMessage(text, conversationUuid, questionMeta, usedPeriod, true,
                                                               QStringLiteral("user"), QStringLiteral("pending"));
        // Gone: the question stays waiting and the reconciler answers it later.
        if (self == nullptr)
            co_return;
        m_period = usedPeriod;
        showActive();
        m_model->append(asked);
        _scrollToBottom();

        // The uuid of the stored question is also the id of the request. It ties together the
        // call, the meta of the reply and markUserAiRequestAnswered.
        const QString requestUuid = toQt(asked.messageUuid);
        AiAskRequest request;
        request.clientRequestUuid = requestUuid;
        request.conversationUuid = conversationUuid;
        request.history = co_await store.compactHistory(conversationUuid);
        request.period = usedPeriod;
        request.question = text;
        const AiAnswer answer = co_await AiAssistantService().ask(request);

        // Three cases: the answer on success, the service's message on a failure that has one, and
        // otherwise this fallback. A failure whose message is only spaces trims to nothing and so
        // keeps the fallback.
        QString replyText = AssistantTexts::fallbackReply;
        if (answer.success)
            replyText = toQt(answer.answer);
        else if (answer.message && !QString::fromStdString(*answer.message).trimmed().isEmpty())
            replyText = toQt(*answer.message);
        // Values can be set by key only on a JSON object, so meta of another kind, such as an
        // array, is replaced by an empty object.
        Json replyMeta = answer.meta.is_object() ? answer.meta : Json::object();
        replyMeta["client_request_uuid"] = toStd(requestUuid);
        // A failed request sets both flags to true and is stored as "local"; a successful one sets
        // them to false and is stored as "synced".
        replyMeta["lns_placeholder"] = !answer.success;
        replyMeta["awaiting_ai_reply"] = !answer.success;
        const AiMessageLocal reply = co_await store.addMessage(
            replyText, conversationUuid, replyMeta, usedPeriod, false, QStringLiteral("assistant"),
            answer.success ? QStringLiteral("synced") : QStringLiteral("local"));
        if (answer.success) {
            // Comes after the reply is stored, so a failure in between leaves the question waiting
            // instead of marked as answered with no answer.
            co_await store.markUserAiRequestAnswered(requestUuid);
            // Sent before the page is tested, so the notification also goes out when the user has
            // left the screen.
            co_await TiravendNotificationCoordinator::instance().aiReply(conversationUuid, replyText);
        } else {
            // The question keeps its waiting flags for the reconciler.
            co_await TiravendNotificationCoordinator::instance().aiQueued();
        }
        std::vector<AiConversationLocal> conversations = co_await store.listConversations(kModule);
        if (self == nullptr)
            co_return;
        m_model->append(reply);
        m_conversations = std::move(conversations);
        if (m_active) {
            if (const auto stored = conversationByUuid(toQt(m_active->conversationUuid)))
                m_active = stored;
        }
        showActive();
        setSending(false);
        _scrollToBottom();
    } catch (const std::exception& error) {
        logSwallowedFailure("AI_CHAT_ASK_FAILED", error.what());
        if (self == nullptr)
            co_return;
        // The failure path has to end the sending state too, or the page would accept no further
        // question.
        setSending(false);
        showError(kAskFailed, false);
    }
    emit askFinished();
}

void AssistantIaTiravendPage::openHistory()
{
    if (m_historyPanel != nullptr)
        return;
    AssistantConversationPanel* panel = newPanel(true);
    panel->setObjectName(QStringLiteral("historyPanel"));
    // Taken from the window, as the page can be lower than the window that holds it.
    const int height = window() != nullptr ? window()->height() : this->height();
    panel->setFixedHeight(static_cast<int>(height * kHistoryHeightShare));
    // Set before the sheet is launched, so a second click on the button finds it and returns at
    // the check above.
    m_historyPanel = panel;
    // The lambda captures nothing and takes its values as parameters. A coroutine keeps its own
    // copies of parameters, while captures live in the lambda object, which is destroyed at the
    // end of this statement, long before the sheet closes.
    launchDetached([](QPointer<AssistantIaTiravendPage> self, AssistantConversationPanel* content) -> QCoro::Task<> {
        co_await BottomSheet::show(self, content, QStringLiteral("assistant-history"));
    }(QPointer<AssistantIaTiravendPage>(this), panel));
}

// Does nothing without a history panel, so callers need not check for an open sheet.
void AssistantIaTiravendPage::closeHistory()
{
    if (m_historyPanel != nullptr)
        BottomSheet::finish(m_historyPanel, {});
}

// The message pointer belongs to the model and is not kept: title and text are copied before the
// coroutine starts. A title that is missing from the meta, or is not a string, is passed on empty.
void AssistantIaTiravendPage::onMessageClicked(int row)
{
    const AiMessageLocal* message = m_model->messageAt(row);
    if (message == nullptr || !AssistantMessageModel::isTappable(*message))
        return;
    const auto title = message->meta.find("title");
    const QString metaTitle = title != message->meta.end() && title->is_string() ? toQt(title->get<std::string>())
                                                                                 : QString();
    launchDetached(showAccessSheet(metaTitle, toQt(message->content)));
}

// Both conditions count: the user may decline, and the page may be gone by the time the sheet
// returns its answer.
QCoro::Task<> AssistantIaTiravendPage::showAccessSheet(QString title, QString text)
{
    QPointer<AssistantIaTiravendPage> self(this);
    const bool verify = co_await AssistantAccessSheet::ask(this, title, text);
    if (verify && self != nullptr)
        openAccountScreen();
}

// A push that reports failure is logged and leaves the chat in place.
void AssistantIaTiravendPage::openAccountScreen()
{
    const QString key = QString::fromLatin1(kAccountScreenKey);
    if (!pushRegisteredScreen(this, key))
        logSwallowedFailure("AI_CHAT_ACCOUNT_SCREEN_MISSING", "account-status");
}
