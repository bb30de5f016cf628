#pragma once

#include "models/ai_conversation_local.h"
#include "models/ai_message_local.h"
#include "pages/assistant/assistant_texts.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class AiConversationRepository;
class AssistantChatColumn;
class AssistantConversationPanel;
class AssistantMessageModel;
class QFrame;
class QStackedWidget;
class QToolButton;

// The chat with the assistant, a full page with its own title bar. What it
// shows comes from the conversation store, so it works offline; the server is
// consulted only when the session may use it, the question itself is always
// sent and a failed answer is stored as a stand-by reply for the reconciler.
// Each step re-checks that the screen is still shown before touching it;
// storage steps still running when it closes finish without it.
class AssistantIaTiravendPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssistantIaTiravendPage)

public:
    static constexpr int kPanelMinWidth = 980;
    static constexpr int kPanelWidth = 340;
    static constexpr double kHistoryHeightShare = 0.78;
    static constexpr int kScrollMs = 260;
    static constexpr const char* kAccountScreenKey = "account-status";

    explicit AssistantIaTiravendPage(QWidget* parent = nullptr);
    ~AssistantIaTiravendPage() override;

    bool isLoading() const { return m_loading; }
    bool isSending() const { return m_sending; }
    bool isRefreshing() const { return m_refreshing; }
    const QString& period() const { return m_period; }
    const std::optional<AiConversationLocal>& activeConversation() const { return m_active; }
    const std::vector<AiConversationLocal>& conversations() const { return m_conversations; }
    const AssistantMessageModel& messages() const { return *m_model; }
    bool isPanelShown() const;

    QCoro::Task<> _boot();
    QCoro::Task<> _refreshFromCore(bool quiet, bool reloadActiveMessages = true);
    QCoro::Task<> _newConversation();
    QCoro::Task<> _selectConversation(AiConversationLocal conversation, bool fromHistory);
    QCoro::Task<> _deleteConversation(AiConversationLocal conversation);
    QCoro::Task<> _ask(QString question, std::optional<QString> period = std::nullopt);
    void _setPeriod(const QString& period);
    void _scrollToBottom();

    // Pulls the conversation's messages into the store when the session may use the server.
    static QCoro::Task<> _syncMessagesFromCore(AiConversationRepository& store, QString conversationUuid);
    // A new conversation, remembered as active, with its first assistant message.
    static QCoro::Task<AiConversationLocal> _createLocalConversation(AiConversationRepository& store, bool welcome,
                                                                     QString period);

signals:
    // The opening sequence has shown its result or its failure.
    void booted();
    // A question has ended (reply shown, or error shown).
    void askFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanel();
    void setLoading(bool loading);
    void setSending(bool sending);
    void setRefreshing(bool refreshing);
    void showConversations();
    void showActive();
    void showError(const QString& text, bool withRetry);
    void hideError();
    void openHistory();
    void onMessageClicked(int row);
    QCoro::Task<> confirmDelete(QString conversationUuid);
    QCoro::Task<> showAccessSheet(QString title, QString text);
    void openAccountScreen();
    void closeHistory();
    std::optional<AiConversationLocal> conversationByUuid(const QString& uuid) const;
    AssistantConversationPanel* newPanel(bool inHistory);

    AiConversationRepository& m_store;

    bool m_loading = true;
    bool m_sending = false;
    bool m_refreshing = false;
    QString m_period = AssistantTexts::defaultPeriod;
    std::optional<AiConversationLocal> m_active;
    std::vector<AiConversationLocal> m_conversations;

    AssistantMessageModel* m_model;
    QToolButton* m_syncButton = nullptr;
    QStackedWidget* m_body = nullptr;
    AssistantConversationPanel* m_panel = nullptr;
    QFrame* m_divider = nullptr;
    QPointer<AssistantConversationPanel> m_historyPanel;
    AssistantChatColumn* m_column = nullptr;
};
