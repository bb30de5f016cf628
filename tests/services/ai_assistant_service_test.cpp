/*
 * Runs the assistant service against a fake back office and checks both directions of its traffic.
 * Requests go out through the service, then the tests read them back from the recording server to
 * check path, query, key order and clipped values. Replies come from the fake routes or from a
 * reply scripted for one path, and the tests compare the answers, conversations and messages the
 * service builds from them. One test calls the body builder directly, so it needs no exchange at
 * all.
 */
#include "services/ai_assistant_service.h"

#include "business_service_fixture.h"
#include "core/network/server_address.h"
#include "support/await_task.h"
#include "support/fake_ai_routes.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::awaitTask;

namespace {

class AiAssistantServiceTest : public BusinessServiceTest {
public:
    // Waits for the task to finish, so a request it caused is already recorded on the server when
    // this returns.
    AiAnswer ask(AiAskRequest request) { return awaitTask(service.ask(std::move(request))); }

    // Lookups by name say nothing about order, so the keys are collected in iteration order and
    // compared as a list. This relies on Json keeping insertion order; a sorted map would put
    // "client_request_uuid" first.
    static std::vector<std::string> keysOf(const Json& map)
    {
        std::vector<std::string> keys;
        for (const auto& [key, value] : map.items())
            keys.push_back(key);
        return keys;
    }

    // Built from the base fixture's server, which is constructed before the members of this class.
    FakeAiRoutes routes{server};
    AiAssistantService service;
};

// The body keeps the server's key order; the question is clipped to 1200, the
// history to its three most recent non-blank entries of 700 with roles folded.
TEST_F(AiAssistantServiceTest, QuestionBodyIsShapedForTheServer)
{
    // The blank entry must be dropped before the last three are counted. Of six entries five have
    // text, and the last three of those are the 800 letters, "quatre" and "cinq". Counting first
    // would take the blank one in and leave only two.
    const Json history = Json::array({
        {{"role", "user"}, {"content", "un"}},
        {{"role", "assistant"}, {"content", "deux"}},
        {{"role", " ASSISTANT "}, {"content", std::string(800, 'a')}},
        {{"role", "user"}, {"content", "   "}},
        {{"role", "system"}, {"content", "quatre"}},
        {{"content", "cinq\n\nfin"}},
    });
    // The padded UUIDs show the trimming, and 1300 characters put the question over its limit.
    const AiAnswer answer =
        ask({" req-1 ", " conv-1 ", history, "tiravend", "week", QString(1300, QLatin1Char('x'))});
    EXPECT_TRUE(answer.success);

    const auto sent = server.requestsTo("POST", FakeAiRoutes::kAskPath);
    ASSERT_EQ(sent.size(), 1u);
    const Json body = sent[0].json();
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"module", "question", "period", "source", "conversation_uuid",
                                                      "client_request_uuid", "history"}));
    // The dots come on top of the limit: 1200 characters are kept and three added, 1203 in all.
    EXPECT_EQ(body.at("question"), std::string(1200, 'x') + "...");
    EXPECT_EQ(body.at("source"), "mobile");
    EXPECT_EQ(body.at("conversation_uuid"), "conv-1");
    EXPECT_EQ(body.at("client_request_uuid"), "req-1");
    // " ASSISTANT " is trimmed and lowered to a known role, while "system" and a missing role both
    // become "user". The two line breaks inside "cinq\n\nfin" shrink to one space.
    EXPECT_EQ(body.at("history"), Json::array({
                                      {{"role", "assistant"}, {"content", std::string(700, 'a') + "..."}},
                                      {{"role", "user"}, {"content", "quatre"}},
                                      {{"role", "user"}, {"content", "cinq fin"}},
                                  }));
}

// Blank UUIDs and a history of blanks leave their keys out.
TEST_F(AiAssistantServiceTest, BlankPartsAreLeftOut)
{
    // One history entry has blank content and the other has none. Both are dropped, and an empty
    // history is omitted rather than sent as an empty array.
    const Json body = AiAssistantService::_askBody(
        {"  ", "", Json::array({{{"role", "user"}, {"content", " "}}, {{"role", "user"}}}), "tiravend", "all", "Q"});
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"module", "question", "period", "source"}));
}

// Without a server nothing is sent and the question is kept for later.
TEST_F(AiAssistantServiceTest, NoServerGivesTheOfflineAnswer)
{
    {
        // The block ends the life of this second server while its address stays configured, so the
        // service calls an address where nothing answers any more.
        FakeBackOffice gone;
        ServerAddress::setOriginForTesting(gone.origin());
    }
    const AiAnswer answer = ask({"r", "c", Json::array(), "tiravend", "month", "Combien ?"});
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.answer, "");
    EXPECT_EQ(answer.message, AiAssistantService::kOfflineMessage);
    EXPECT_EQ(answer.meta, (Json{{"offline", true}, {"queued", true}}));
    // The fixture's own server is still running, so this also shows that the question did not
    // reach it by another way.
    EXPECT_TRUE(server.requests().empty());
}

// What the server says becomes an answer or a readable French message.
TEST_F(AiAssistantServiceTest, ServerRepliesBecomeAnswers)
{
    const std::string account = "Votre compte local n est pas encore relie a une session Valdrino Core active. "
                                "Verifiez votre e-mail ou reconnectez-vous pour permettre a Surabel de lire vos "
                                "donnees synchronisees.";
    const std::string unavailable =
        "Assistant IA momentanement indisponible. La conversation reste enregistree localement.";
    // A row with success set is checked only for the answer "Ok"; its message and meta are not
    // compared.
    struct Case {
        FakeBackOffice::Reply reply;
        bool success;
        std::string message;
        Json meta;
    };
    // The success flag in the body outweighs the status: true with a 500 is still an answer. The
    // flag must be a real boolean, as the text "true" counts as a refusal. With a null message the
    // refusal text comes from the trimmed answer field. A body that is not JSON leaves the status
    // code in meta, and meta sent by the server is passed on even when its message is replaced.
    const std::vector<Case> cases = {
        {FakeBackOffice::Reply::json(500, {{"success", true}, {"answer", "Ok"}}), true, "", Json::object()},
        {FakeBackOffice::Reply::json(422, {{"success", false}, {"message", "The history.0 field max.string"},
                                           {"meta", {{"action", "retry"}}}}),
         false, "Historique IA compacte. Reessayez maintenant avec une question plus directe.", {{"action", "retry"}}},
        {FakeBackOffice::Reply::text(502, "<html>Bad Gateway</html>"), false, unavailable, {{"status_code", 502}}},
        {FakeBackOffice::Reply::json(401, {{"message", "Nope"}}), false, account, Json::object()},
        // A missing route's own words are no answer.
        {FakeBackOffice::Reply::json(404, {{"success", false}, {"message", "Route inconnue."}}), false, unavailable,
         Json::object()},
        {FakeBackOffice::Reply::json(200, {{"success", false}, {"message", nullptr}, {"answer", " Pas de donnees "}}),
         false, "Pas de donnees", Json::object()},
        {FakeBackOffice::Reply::json(400, {{"success", "true"}}), false, "Reponse IA indisponible pour le moment.",
         Json::object()},
    };
    for (const Case& c : cases) {
        // The rows share one fixture, so each must script its own reply before it asks.
        server.script("POST", FakeAiRoutes::kAskPath, c.reply);
        const AiAnswer answer = ask({"r", "c", Json::array(), "tiravend", "month", "Q"});
        // Names the failing row by its reply body, since the expectations below are the same for
        // each row.
        SCOPED_TRACE(c.reply.body);
        EXPECT_EQ(answer.success, c.success);
        if (c.success) {
            EXPECT_EQ(answer.answer, "Ok");
            continue;
        }
        EXPECT_EQ(answer.answer, "");
        EXPECT_EQ(answer.message, c.message);
        EXPECT_EQ(answer.meta, c.meta);
    }
}

// A paginated list is read like a plain one; deleted conversations are dropped
// and the server's records get the local defaults.
TEST_F(AiAssistantServiceTest, ListsConversations)
{
    routes.addConversation({{"conversation_uuid", "c-1"}, {"title", "Ventes"}, {"module", nullptr},
                            {"last_message_at", "2026-01-10T08:00:00.000Z"}});
    routes.addConversation({{"conversation_uuid", "c-2"}, {"status", "deleted"}});
    routes.addConversation({{"title", "Sans UUID"}});
    const auto listed = awaitTask(service.listConversations());
    // Three records were added: the deleted one and the one without a UUID are both left out.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].conversationUuid, "c-1");
    // The server sent an explicit null here, which gets the default just as an absent module
    // would.
    EXPECT_EQ(listed[0].module, "tiravend");
    EXPECT_EQ(listed[0].source, "core");
    EXPECT_EQ(listed[0].syncStatus, "synced");
    // The record has no update time of its own, so the time of the last message is used.
    EXPECT_EQ(listed[0].updatedAt, listed[0].lastMessageAt);
    const auto sent = server.requestsTo("GET", FakeAiRoutes::kConversationsPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, "module=tiravend&per_page=80");
}

// Messages: a server "status" stands for the sync status, blank texts are
// dropped, the conversation is filled in.
TEST_F(AiAssistantServiceTest, ReadsMessages)
{
    // Only the first message has a status and only the first two lines of the conversation's data
    // name roles or UUIDs the checks rely on: "m-3" has neither role nor status, so it must come
    // back as a synced assistant message.
    routes.addConversation({{"conversation_uuid", "c-1"}},
                           Json::array({{{"message_uuid", "m-1"}, {"role", "user"}, {"content", "Q"},
                                         {"status", "pending"}},
                                        {{"message_uuid", "m-2"}, {"content", "  "}},
                                        {{"message_uuid", "m-3"}, {"content", "R"}}}));
    const auto messages = awaitTask(service.messagesFor("c-1"));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].syncStatus, "pending");
    EXPECT_EQ(messages[0].conversationUuid, "c-1");
    EXPECT_EQ(messages[0].source, "core");
    EXPECT_EQ(messages[1].syncStatus, "synced");
    EXPECT_EQ(messages[1].role, "assistant");
}

// Create and delete go to the server; refusals give none and false.
TEST_F(AiAssistantServiceTest, CreatesAndDeletesConversations)
{
    const auto created = awaitTask(service.createConversation("c-9", "week"));
    // Stops the test here when nothing was created, because the lines below dereference the
    // result.
    ASSERT_TRUE(created);
    EXPECT_EQ(created->conversationUuid, "c-9");
    EXPECT_EQ(created->syncStatus, "synced");
    const Json body = server.requestsTo("POST", FakeAiRoutes::kConversationsPath).at(0).json();
    EXPECT_EQ(body, (Json{{"module", "tiravend"}, {"period", "week"}, {"title", "Assistant IA TiraVend"},
                          {"source", "mobile"}, {"conversation_uuid", "c-9"}}));
    EXPECT_TRUE(awaitTask(service.deleteConversation("c-9")));
    EXPECT_TRUE(awaitTask(service.listConversations()).empty());

    // An identifier the server does not know gives false, not an exception.
    EXPECT_FALSE(awaitTask(service.deleteConversation("unknown")));
    server.script("POST", FakeAiRoutes::kConversationsPath, FakeBackOffice::Reply::json(500, {{"message", "x"}}));
    EXPECT_FALSE(awaitTask(service.createConversation("c-10", "week")));
    // The status is 200 but the body cannot be parsed; the caller gets an empty list and no
    // exception.
    server.script("GET", FakeAiRoutes::kConversationsPath, FakeBackOffice::Reply::text(200, "pas du json"));
    EXPECT_TRUE(awaitTask(service.listConversations()).empty());
}

} // namespace
