#pragma once

#include "core/utils/json.h"
#include "models/ai_answer.h"
#include "models/ai_conversation_local.h"
#include "models/ai_message_local.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <string>
#include <vector>

// One question for the assistant, with what goes around it.
struct AiAskRequest {
    // UUID of the user message holding the question; the same on every retry.
    QString clientRequestUuid;
    QString conversationUuid;
    // Maps {role, content}, oldest first (the store's compact history).
    Json history = Json::array();
    QString module = QStringLiteral("tiravend");
    // "today", "week", "month" or "all".
    QString period = QStringLiteral("month");
    QString question;
};

// The assistant's client of the back office. Every request goes through
// ApiWrapper without the loader and without expiring the session on a 401.
// Holds no state and never throws for a server or network reason: a question
// always gets an answer that the caller can store as the reply, the other
// operations give an empty list, none or false.
class AiAssistantService final {
public:
    static constexpr int kQuestionClip = 1200;
    static constexpr int kHistoryEntries = 3;
    static constexpr int kHistoryClip = 700;
    static constexpr int kConversationPageSize = 80;
    static constexpr const char* kOfflineMessage =
        "Question enregistree localement. Lassistant repondra quand la connexion sera disponible.";

    QCoro::Task<AiAnswer> ask(AiAskRequest request);
    // The first page of the user's conversations, without deleted ones.
    QCoro::Task<std::vector<AiConversationLocal>> listConversations();
    // The server's copy of the new conversation, or none.
    QCoro::Task<std::optional<AiConversationLocal>> createConversation(QString conversationUuid, QString period);
    // The conversation's messages with non-blank text.
    QCoro::Task<std::vector<AiMessageLocal>> messagesFor(QString conversationUuid);
    // True only when the server answered 2xx.
    QCoro::Task<bool> deleteConversation(QString conversationUuid);

    // The body of a question, keys in the order the server expects.
    static Json _askBody(const AiAskRequest& request);
    // The French text shown for a refusal or a server error.
    static QString _readableError(const QString& text, int status);
    // A list, or the `data` list of a map; only the maps of it.
    static std::vector<Json> _extractList(const Json& value);
    static AiConversationLocal _conversationFromRemote(Json map);
    static AiMessageLocal _messageFromRemote(Json map, const std::string& conversationUuid);
};
