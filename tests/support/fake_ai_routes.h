#pragma once

#include "core/utils/json.h"

#include <memory>
#include <string>

class FakeBackOffice;

// The back office's assistant routes on a FakeBackOffice, with their state:
// POST "/ai/ask" answers {"success": true, "answer": "Reponse: " + question}
// unless `setAskReply` scripted another body; GET "/ai/conversations" lists the
// conversations as a paginated object ({"data": {"data": [...]}}); POST creates
// one and answers {"data": conversation}; GET ".../<uuid>/messages" answers
// {"messages": [...]}; DELETE marks the conversation deleted. Scripting one of
// the routes on the server replaces it until `install` is called again.
class FakeAiRoutes final {
public:
    static constexpr const char* kAskPath = "/api/v1/ai/ask";
    static constexpr const char* kConversationsPath = "/api/v1/ai/conversations";

    explicit FakeAiRoutes(FakeBackOffice& server);

    void install();
    // A conversation the server already knows, with its messages.
    void addConversation(const Json& conversation, const Json& messages = Json::array());
    // The body that POST "/ai/ask" answers from now on (status 200).
    void setAskReply(const Json& body);
    Json conversations() const;

    static std::string messagesPath(const std::string& conversationUuid);
    static std::string conversationPath(const std::string& conversationUuid);

private:
    struct State;
    static void installConversationRoutes(FakeBackOffice& server, const std::shared_ptr<State>& state,
                                          const std::string& uuid);

    FakeBackOffice& m_server;
    std::shared_ptr<State> m_state;
};
