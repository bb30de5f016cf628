#include "services/ai_message_reconciler.h"

#include "../core/sync/sync_push_fixture.h"
#include "repositories/ai_conversation_repository.h"
#include "support/fake_ai_routes.h"

#include <gtest/gtest.h>

#include <map>

using testsupport::awaitTask;

namespace {

class AiReplySyncTest : public SyncPushTest {};

// A question stored while the server refused connections is answered by the
// first push cycle that sends an item once it is back, under its own request UUID.
TEST_F(AiReplySyncTest, PushCycleAnswersTheWaitingQuestion)
{
    FakeAiRoutes routes{office};
    AiMessageReconciler::instance();
    AiConversationRepository& store = AiConversationRepository::instance();
    {
        FakeBackOffice gone;
        ServerAddress::setOriginForTesting(gone.origin());
    }
    const QString conversation = toQt(awaitTask(store.createConversation("month")).conversationUuid);
    const AiMessageLocal question = awaitTask(store.addMessage(
        "Combien ?", conversation, {{"needs_ai_reply", true}, {"awaiting_ai_reply", true}}, "month", true, "user",
        "pending"));
    const Json downRun = drive(engine()._runPushCycles("down"));
    EXPECT_EQ(downRun.value("sent", 0), 0);
    EXPECT_TRUE(office.requestsTo("POST", FakeAiRoutes::kAskPath).empty());

    ServerAddress::setOriginForTesting(office.origin());
    const Json upRun = drive(engine()._runPushCycles("back"));
    EXPECT_GT(upRun.value("sent", 0), 0);

    const auto asked = office.requestsTo("POST", FakeAiRoutes::kAskPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].json().at("client_request_uuid"), question.messageUuid);
    const auto messages = awaitTask(store.messagesFor(conversation));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].content, "Reponse: Combien ?");
    EXPECT_EQ(messages[1].meta.at("reconcile_reason"), "back");
    EXPECT_TRUE(awaitTask(store.pendingAiReplyRequests()).empty());
}

// With the assistant route missing, each conversation and message goes out
// once and is acknowledged; the failed answer is noted locally without
// queueing anything, so later runs send nothing, ask nothing, and nothing stays
// pending, also once the start-up repairs have run again.
TEST_F(AiReplySyncTest, AssistantRecordsAreSentOnceWhenTheAnswerFails)
{
    AiMessageReconciler::instance();
    AiConversationRepository& store = AiConversationRepository::instance();
    const QString conversation = toQt(awaitTask(store.createConversation("month")).conversationUuid);
    const AiMessageLocal question = awaitTask(store.addMessage(
        "Combien ?", conversation, {{"needs_ai_reply", true}, {"awaiting_ai_reply", true}}, "month", true, "user",
        "pending"));

    for (int run = 0; run < 4; ++run)
        drive(engine()._runPushCycles("run_" + QString::number(run)));
    const QStringList resources{"ai_conversations", "ai_messages"};
    awaitTask(repairs().repairMissingSyncItemsForPendingEntities(resources));
    drive(engine()._runPushCycles("after_restart"));

    std::map<std::string, int> pushes;
    for (const Json& item : server.pushedItems())
        ++pushes[item.at("data").value("conversation_uuid", std::string()) + "|" + item.at("data").value("message_uuid", std::string())];
    std::map<std::string, int> once;
    for (const auto& [key, count] : pushes)
        once[key] = 1;
    EXPECT_EQ(pushes, once);
    EXPECT_EQ(pushes.size(), 2u);
    EXPECT_EQ(office.requestsTo("POST", FakeAiRoutes::kAskPath).size(), 1u);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE status != 'synced'"), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities WHERE resource LIKE 'ai_%' AND sync_status != 'synced'"), 0);
    // The question still waits for its answer, locally.
    ASSERT_EQ(awaitTask(store.pendingAiReplyRequests()).size(), 1u);
    EXPECT_EQ(awaitTask(store.pendingAiReplyRequests()).at(0).messageUuid, question.messageUuid);
}

} // namespace
