/*
 * Keeps a list of assistant conversations and their messages, and answers the assistant routes
 * from it. Asking and listing have fixed paths, but the server matches exact paths, so each
 * conversation gets its own message and delete routes when it is created, added or reinstalled.
 * The handlers share the state through a shared pointer and lock its mutex around each access.
 */
#include "support/fake_ai_routes.h"

#include "support/fake_back_office.h"

#include <mutex>
#include <optional>

using Reply = FakeBackOffice::Reply;

// `messages` maps a conversation's uuid to its message array. While `askReply` is empty, the
// question is echoed in the answer.
struct FakeAiRoutes::State {
    std::mutex mutex;
    Json conversations = Json::array();
    Json messages = Json::object();
    std::optional<Json> askReply;
};

FakeAiRoutes::FakeAiRoutes(FakeBackOffice& server)
    : m_server(server)
    , m_state(std::make_shared<State>())
{
    install();
}

std::string FakeAiRoutes::conversationPath(const std::string& conversationUuid)
{
    return std::string(kConversationsPath) + "/" + conversationUuid;
}

std::string FakeAiRoutes::messagesPath(const std::string& conversationUuid)
{
    return conversationPath(conversationUuid) + "/messages";
}

// Calling this again registers the handlers anew over whatever was scripted on these routes; the
// conversations, messages and scripted answer are kept.
void FakeAiRoutes::install()
{
    const std::shared_ptr<State> state = m_state;
    m_server.scriptHandler("POST", kAskPath, [state](const FakeBackOffice::Request& request) {
        std::lock_guard lock(state->mutex);
        // The scripted body is chosen before the request is parsed, so it answers malformed
        // questions too.
        if (state->askReply)
            return Reply::json(200, *state->askReply);
        const Json body = request.json();
        // `value` throws on JSON that is not an object, hence the check; such a body gives an
        // empty question and the answer "Reponse: ".
        const std::string question = body.is_object() ? body.value("question", std::string()) : std::string();
        return Reply::json(200, {{"success", true}, {"answer", "Reponse: " + question}, {"meta", Json::object()}});
    });
    m_server.scriptHandler("GET", kConversationsPath, [state](const FakeBackOffice::Request&) {
        std::lock_guard lock(state->mutex);
        return Reply::json(200, {{"data", {{"current_page", 1}, {"data", state->conversations}}}});
    });
    // The creation handler must register more routes, so it needs the server itself. The pointer
    // stays valid because the server owns the handler.
    FakeBackOffice* server = &m_server;
    m_server.scriptHandler("POST", kConversationsPath, [server, state](const FakeBackOffice::Request& request) {
        const Json body = request.json();
        if (!body.is_object() || !body.contains("conversation_uuid"))
            return Reply::json(422, {{"message", "conversation_uuid requis."}});
        Json conversation = body;
        conversation["status"] = "active";
        conversation["created_at"] = "2026-01-15T10:00:00.000Z";
        const std::string uuid = body.value("conversation_uuid", std::string());
        {
            std::lock_guard lock(state->mutex);
            state->conversations.push_back(conversation);
            // Posting a uuid again resets its messages and adds a second entry to the list.
            state->messages[uuid] = Json::array();
        }
        // Registering a route from inside a handler works because the server releases its own
        // mutex before it runs one.
        installConversationRoutes(*server, state, uuid);
        return Reply::json(201, {{"data", conversation}});
    });
    // The state's mutex is held here while `scriptHandler` takes the server's. The server must
    // therefore not run handlers under that mutex, or the two locks could be taken in opposite
    // orders and deadlock.
    std::lock_guard lock(m_state->mutex);
    for (const auto& [uuid, messages] : m_state->messages.items())
        installConversationRoutes(m_server, m_state, uuid);
}

void FakeAiRoutes::installConversationRoutes(FakeBackOffice& server, const std::shared_ptr<State>& state,
                                             const std::string& uuid)
{
    server.scriptHandler("GET", messagesPath(uuid), [state, uuid](const FakeBackOffice::Request&) {
        std::lock_guard lock(state->mutex);
        return Reply::json(200, {{"messages", state->messages.value(uuid, Json::array())}});
    });
    server.scriptHandler("DELETE", conversationPath(uuid), [state, uuid](const FakeBackOffice::Request&) {
        std::lock_guard lock(state->mutex);
        // Deletion only changes the status: the conversation stays in the list and its messages
        // can still be fetched. An unknown uuid changes nothing.
        for (Json& conversation : state->conversations) {
            if (conversation.value("conversation_uuid", std::string()) == uuid)
                conversation["status"] = "deleted";
        }
        return Reply::json(200, {{"success", true}});
    });
}

void FakeAiRoutes::addConversation(const Json& conversation, const Json& messages)
{
    const std::string uuid = conversation.value("conversation_uuid", std::string());
    {
        std::lock_guard lock(m_state->mutex);
        m_state->conversations.push_back(conversation);
        m_state->messages[uuid] = messages;
    }
    installConversationRoutes(m_server, m_state, uuid);
}

void FakeAiRoutes::setAskReply(const Json& body)
{
    std::lock_guard lock(m_state->mutex);
    m_state->askReply = body;
}

Json FakeAiRoutes::conversations() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->conversations;
}
