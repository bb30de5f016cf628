#include "pages/assistant/assistant_ia_tiravend_page.h"

#include "core/logging/best_effort.h"
#include "core/navigation/navigation_stack.h"
#include "core/navigation/route_key_registry.h"
#include "core/notifications/tiravend_notification_coordinator.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "pages/assistant/assistant_access_sheet.h"
#include "pages/assistant/assistant_bubble_delegate.h"
#include "pages/assistant/assistant_conversation_panel.h"
#include "pages/assistant/assistant_message_model.h"
#include "repositories/ai_conversation_repository.h"
#include "services/ai_assistant_service.h"
#include "widgets/card_panel.h"
#include "widgets/circular_progress.h"
#include "widgets/confirm_dialog.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/page_app_bar.h"
#include "widgets/pos/bottom_sheet.h"
#include "widgets/rounded_panel.h"
#include "widgets/status_pill.h"
#include "widgets/theme_colors.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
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
constexpr int kComposerMaxLines = 4;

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

QString chipStyle(const QColor& primary, const QColor& ink)
{
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 5px 12px; color: %2; "
                          "background: transparent; }"
                          "QPushButton:checked { background: %1; color: white; font-weight: bold; }"
                          "QPushButton:disabled { color: %3; border-color: %3; }")
        .arg(primary.name(), ink.name(), ThemeColors::withOpacity(ink, 0.35).name(QColor::HexArgb));
}

} // namespace

AssistantIaTiravendPage::AssistantIaTiravendPage(QWidget* parent)
    : QWidget(parent)
    , m_store(AiConversationRepository::instance())
    , m_model(new AssistantMessageModel(this))
{
    setObjectName(QStringLiteral("assistantIaTiravendPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* bar = new PageAppBar(AssistantTexts::screenTitle, this);
    auto* newButton = barButton(LineIcon::plus, QStringLiteral("Nouvelle conversation"),
                                QStringLiteral("newConversationButton"), this);
    connect(newButton, &QToolButton::clicked, this, [this] { launchDetached(_newConversation()); });
    bar->addAction(newButton);
    m_syncButton = barButton(LineIcon::sync, QStringLiteral("Synchroniser"), QStringLiteral("syncButton"), this);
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
    m_body->addWidget(loading);

    auto* content = new QWidget(m_body);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_panel = newPanel(false);
    m_panel->setFixedWidth(kPanelWidth);
    row->addWidget(m_panel);
    m_divider = new QFrame(content);
    m_divider->setObjectName(QStringLiteral("panelDivider"));
    m_divider->setFrameShape(QFrame::VLine);
    m_divider->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeColors::divider(this).name()));
    row->addWidget(m_divider);
    row->addWidget(buildChatColumn(), 1);
    m_body->addWidget(content);
    page->addWidget(m_body, 1);

    m_typingTick = new QTimer(this);
    m_typingTick->setInterval(60);
    connect(m_typingTick, &QTimer::timeout, this, [this] { m_list->viewport()->update(); });

    placePanel();
    setLoading(true);
    launchDetached(_boot());
}

AssistantIaTiravendPage::~AssistantIaTiravendPage() = default;

AssistantConversationPanel* AssistantIaTiravendPage::newPanel(bool inHistory)
{
    auto* panel = new AssistantConversationPanel(this);
    // In the history sheet "Nouvelle" and "Supprimer" first close the sheet.
    connect(panel, &AssistantConversationPanel::newRequested, this, [this, inHistory] {
        if (inHistory)
            closeHistory();
        launchDetached(_newConversation());
    });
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

QWidget* AssistantIaTiravendPage::buildChatColumn()
{
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("chatColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    layout->addWidget(buildContextCard());
    layout->addWidget(buildSuggestions());

    m_errorCard = new QFrame(column);
    m_errorCard->setObjectName(QStringLiteral("assistantErrorCard"));
    m_errorCard->setStyleSheet(QStringLiteral("#assistantErrorCard { background: #FDECEA; border: 1px solid #E57373; "
                                              "border-radius: 12px; }"));
    auto* errorRow = new QHBoxLayout(m_errorCard);
    errorRow->setContentsMargins(12, 8, 8, 8);
    errorRow->addWidget(iconLabel(lineIcon(LineIcon::errorOutline), 20, QColor(0xC6, 0x28, 0x28), m_errorCard));
    m_errorText = plainLabel(QString(), 13, QFont::Normal, QColor(0x8E, 0x1B, 0x1B), m_errorCard);
    m_errorText->setObjectName(QStringLiteral("assistantErrorText"));
    m_errorText->setWordWrap(true);
    errorRow->addWidget(m_errorText, 1);
    m_retryButton = new QPushButton(QStringLiteral("Reessayer"), m_errorCard);
    m_retryButton->setObjectName(QStringLiteral("assistantRetryButton"));
    connect(m_retryButton, &QPushButton::clicked, this, [this] { launchDetached(_boot()); });
    errorRow->addWidget(m_retryButton);
    m_errorCard->hide();
    layout->addWidget(m_errorCard);

    m_list = new QListView(column);
    m_list->setObjectName(QStringLiteral("messageList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AssistantBubbleDelegate(this, m_list));
    m_list->setResizeMode(QListView::Adjust);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { onMessageClicked(index.row()); });
    layout->addWidget(m_list, 1);
    layout->addWidget(buildComposer());
    return column;
}

QWidget* AssistantIaTiravendPage::buildContextCard()
{
    RoundedPanel* card = cardPanel(this, QStringLiteral("assistantContextCard"));
    const QColor ink = ThemeColors::onSurface(this);
    const QColor primary = ThemeColors::primary(this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(iconLabel(lineIcon(LineIcon::robot), 30, primary, card));
    top->addLayout(titleBlock(QStringLiteral("Surabel IA"), 16, QStringLiteral("Conversations synchronisees Core  TiraVend"),
                              0.65, 2, card),
                   1);
    m_statusPill = new StatusPill(QStringLiteral("local"), lineIcon(LineIcon::cloudCheck, primary), card);
    m_statusPill->setObjectName(QStringLiteral("conversationStatusPill"));
    top->addWidget(m_statusPill, 0, Qt::AlignVCenter);
    column->addLayout(top);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    const QList<std::pair<QString, QString>> periods = {{QStringLiteral("Aujourdhui"), QStringLiteral("today")},
                                                         {QStringLiteral("Mois"), QStringLiteral("month")},
                                                         {QStringLiteral("Tout"), QStringLiteral("all")}};
    for (const auto& [label, value] : periods) {
        auto* chip = new QPushButton(label, card);
        chip->setObjectName(QStringLiteral("periodChip_") + value);
        chip->setCheckable(true);
        chip->setProperty("period", value);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(chipStyle(primary, ink));
        // Taller than twice the radius, or the style drops the rounding.
        chip->setFixedHeight(30);
        connect(chip, &QPushButton::clicked, this, [this, value] { _setPeriod(value); });
        chips->addWidget(chip);
        m_periodChips << chip;
    }
    chips->addStretch(1);
    column->addLayout(chips);
    return card;
}

QWidget* AssistantIaTiravendPage::buildSuggestions()
{
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("suggestionRow"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("#suggestionRow, #suggestionRow > QWidget > QWidget { background: transparent; }"));
    auto* holder = new QWidget(scroll);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QColor primary = ThemeColors::primary(this);
    for (const AssistantQuickPrompt& prompt : AssistantTexts::quickPrompts()) {
        auto* chip = new QPushButton(lineIcon(LineIcon::sparkle, primary), prompt.label, holder);
        chip->setObjectName(QStringLiteral("suggestionChip"));
        chip->setToolTip(prompt.question);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(chipStyle(primary, ThemeColors::onSurface(this)));
        chip->setFixedHeight(30);
        connect(chip, &QPushButton::clicked, this,
                [this, prompt] { launchDetached(_ask(prompt.question, prompt.period)); });
        row->addWidget(chip);
        m_suggestionChips << chip;
    }
    row->addStretch(1);
    scroll->setWidget(holder);
    scroll->setFixedHeight(holder->sizeHint().height() + 14);
    return scroll;
}

QWidget* AssistantIaTiravendPage::buildComposer()
{
    RoundedPanel* box = cardPanel(this, QStringLiteral("assistantComposer"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 6, 6);
    row->setSpacing(8);
    // Enter adds a line, as in the plain text editor by default; the button sends.
    m_composer = new QPlainTextEdit(box);
    m_composer->setObjectName(QStringLiteral("composerField"));
    m_composer->setPlaceholderText(AssistantTexts::composerHint);
    m_composer->setFrameShape(QFrame::NoFrame);
    m_composer->setTabChangesFocus(true);
    m_composer->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    connect(m_composer->document(), &QTextDocument::contentsChanged, this,
            &AssistantIaTiravendPage::adjustComposerHeight);
    row->addWidget(m_composer, 1);
    m_sendButton = new QToolButton(box);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setToolTip(QStringLiteral("Envoyer"));
    m_sendButton->setIcon(lineIcon(LineIcon::arrowForward, ThemeColors::onPrimary(this)));
    m_sendButton->setIconSize(QSize(20, 20));
    m_sendButton->setFixedSize(40, 40);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 20px; }"
                                               "QToolButton:disabled { background: %2; }")
                                    .arg(ThemeColors::primary(this).name(),
                                         ThemeColors::withOpacity(ThemeColors::primary(this), 0.35).name(QColor::HexArgb)));
    connect(m_sendButton, &QToolButton::clicked, this, &AssistantIaTiravendPage::sendFromComposer);
    row->addWidget(m_sendButton, 0, Qt::AlignBottom);
    adjustComposerHeight();
    return box;
}

void AssistantIaTiravendPage::adjustComposerHeight()
{
    const QFontMetrics metrics(m_composer->font());
    const int lines = std::clamp(static_cast<int>(m_composer->document()->size().height()), 1, kComposerMaxLines);
    const int margins = static_cast<int>(m_composer->document()->documentMargin() * 2) + 4;
    m_composer->setFixedHeight(lines * metrics.lineSpacing() + margins);
}

bool AssistantIaTiravendPage::isPanelShown() const
{
    return !m_panel->isHidden();
}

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

void AssistantIaTiravendPage::setSending(bool sending)
{
    m_sending = sending;
    m_model->setTyping(sending);
    m_sendButton->setEnabled(!sending);
    for (QPushButton* chip : std::as_const(m_suggestionChips))
        chip->setEnabled(!sending);
    if (sending)
        m_typingTick->start();
    else
        m_typingTick->stop();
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

void AssistantIaTiravendPage::showActive()
{
    // The pill shows the stored word, not its label.
    m_statusPill->setContent(m_active ? toQt(m_active->syncStatus) : QStringLiteral("local"),
                             lineIcon(LineIcon::cloudCheck, ThemeColors::primary(this)));
    for (QPushButton* chip : std::as_const(m_periodChips))
        chip->setChecked(chip->property("period").toString() == m_period);
    showConversations();
}

void AssistantIaTiravendPage::showError(const QString& text, bool withRetry)
{
    m_errorText->setText(text);
    m_retryButton->setVisible(withRetry);
    m_errorCard->show();
}

void AssistantIaTiravendPage::hideError()
{
    m_errorCard->hide();
}

std::optional<AiConversationLocal> AssistantIaTiravendPage::conversationByUuid(const QString& uuid) const
{
    const auto found = std::find_if(m_conversations.begin(), m_conversations.end(),
                                    [&uuid](const AiConversationLocal& c) { return toQt(c.conversationUuid) == uuid; });
    if (found == m_conversations.end())
        return std::nullopt;
    return *found;
}

void AssistantIaTiravendPage::_setPeriod(const QString& period)
{
    m_period = period;
    showActive();
}

void AssistantIaTiravendPage::_scrollToBottom()
{
    QPointer<AssistantIaTiravendPage> self(this);
    // After the next frame, once the list has laid out its new rows.
    QTimer::singleShot(0, this, [self] {
        if (self == nullptr)
            return;
        self->m_list->doItemsLayout();
        QScrollBar* bar = self->m_list->verticalScrollBar();
        auto* animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(kScrollMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

QCoro::Task<> AssistantIaTiravendPage::_syncMessagesFromCore(AiConversationRepository& store, QString conversationUuid)
{
    if (!SessionManager::canUseCoreApi())
        co_return;
    const std::vector<AiMessageLocal> remote = co_await AiAssistantService().messagesFor(conversationUuid);
    for (const AiMessageLocal& message : remote)
        co_await store.upsertMessage(message, false);
}

QCoro::Task<AiConversationLocal> AssistantIaTiravendPage::_createLocalConversation(AiConversationRepository& store,
                                                                                  bool welcome, QString period)
{
    const AiConversationLocal conversation = co_await store.createConversation(period);
    const QString uuid = toQt(conversation.conversationUuid);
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

QCoro::Task<> AssistantIaTiravendPage::_boot()
{
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    const QString period = m_period;
    setLoading(true);
    hideError();
    try {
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
        m_conversations.clear();
        m_active.reset();
        m_model->setMessages({});
        showActive();
        setLoading(false);
        showError(kOpenFailed, true);
    }
    emit booted();
}

QCoro::Task<> AssistantIaTiravendPage::_refreshFromCore(bool quiet, bool reloadActiveMessages)
{
    if (!SessionManager::canUseCoreApi() || m_refreshing)
        co_return;
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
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
    if (m_active) {
        if (const auto stored = conversationByUuid(toQt(m_active->conversationUuid)))
            m_active = stored;
    }
    // Only the messages of the conversation still shown.
    if (messages && m_active && toQt(m_active->conversationUuid) == *active)
        m_model->setMessages(std::move(*messages));
    showActive();
}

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

QCoro::Task<> AssistantIaTiravendPage::_selectConversation(AiConversationLocal conversation, bool fromHistory)
{
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    const QString uuid = toQt(conversation.conversationUuid);
    store.rememberActiveConversation(uuid);
    co_await _syncMessagesFromCore(store, uuid);
    std::vector<AiMessageLocal> messages = co_await store.messagesFor(uuid);
    if (self == nullptr)
        co_return;
    m_active = conversationByUuid(uuid).value_or(conversation);
    m_period = toQt(m_active->period);
    m_model->setMessages(std::move(messages));
    showActive();
    if (fromHistory)
        closeHistory();
    _scrollToBottom();
}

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
        std::vector<AiMessageLocal> messages = co_await store.messagesFor(toQt(active.conversationUuid));
        if (self == nullptr)
            co_return;
        m_conversations = std::move(conversations);
        m_active = conversationByUuid(toQt(active.conversationUuid)).value_or(active);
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

void AssistantIaTiravendPage::sendFromComposer()
{
    if (m_sending)
        return;
    const QString text = m_composer->toPlainText();
    m_composer->clear();
    launchDetached(_ask(text));
}

QCoro::Task<> AssistantIaTiravendPage::_ask(QString question, std::optional<QString> period)
{
    const QString text = question.trimmed();
    if (!m_active || text.isEmpty() || m_sending)
        co_return;
    QPointer<AssistantIaTiravendPage> self(this);
    AiConversationRepository& store = m_store;
    const QString usedPeriod = period.value_or(m_period);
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

        const QString requestUuid = toQt(asked.messageUuid);
        AiAskRequest request;
        request.clientRequestUuid = requestUuid;
        request.conversationUuid = conversationUuid;
        request.history = co_await store.compactHistory(conversationUuid);
        request.period = usedPeriod;
        request.question = text;
        const AiAnswer answer = co_await AiAssistantService().ask(request);

        QString replyText = AssistantTexts::fallbackReply;
        if (answer.success)
            replyText = toQt(answer.answer);
        else if (answer.message && !QString::fromStdString(*answer.message).trimmed().isEmpty())
            replyText = toQt(*answer.message);
        Json replyMeta = answer.meta.is_object() ? answer.meta : Json::object();
        replyMeta["client_request_uuid"] = toStd(requestUuid);
        replyMeta["lns_placeholder"] = !answer.success;
        replyMeta["awaiting_ai_reply"] = !answer.success;
        const AiMessageLocal reply = co_await store.addMessage(
            replyText, conversationUuid, replyMeta, usedPeriod, false, QStringLiteral("assistant"),
            answer.success ? QStringLiteral("synced") : QStringLiteral("local"));
        if (answer.success) {
            co_await store.markUserAiRequestAnswered(requestUuid);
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
    const int height = window() != nullptr ? window()->height() : this->height();
    panel->setFixedHeight(static_cast<int>(height * kHistoryHeightShare));
    m_historyPanel = panel;
    launchDetached([](QPointer<AssistantIaTiravendPage> self, AssistantConversationPanel* content) -> QCoro::Task<> {
        co_await BottomSheet::show(self, content, QStringLiteral("assistant-history"));
    }(QPointer<AssistantIaTiravendPage>(this), panel));
}

void AssistantIaTiravendPage::closeHistory()
{
    if (m_historyPanel != nullptr)
        BottomSheet::finish(m_historyPanel, {});
}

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

QCoro::Task<> AssistantIaTiravendPage::showAccessSheet(QString title, QString text)
{
    QPointer<AssistantIaTiravendPage> self(this);
    const bool verify = co_await AssistantAccessSheet::ask(this, title, text);
    if (verify && self != nullptr)
        openAccountScreen();
}

void AssistantIaTiravendPage::openAccountScreen()
{
    const QString key = QString::fromLatin1(kAccountScreenKey);
    NavigationStack* stack = NavigationStack::of(this);
    QWidget* screen = RouteKeyRegistry::instance().build(key, {});
    if (stack == nullptr || screen == nullptr) {
        delete screen;
        logSwallowedFailure("AI_CHAT_ACCOUNT_SCREEN_MISSING", "account-status");
        return;
    }
    launchDetached(stack->push(screen, key));
}
