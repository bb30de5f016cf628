/*
 * Checks how questions stored without an answer are asked again later. Each test puts a question
 * and its stand-by reply into the local store, runs the reconciler against the fake assistant
 * route, then reads the store, the notifications and the recorded requests. The reconciler works
 * on the same store instance the tests use, so its writes show up in their reads. The clock is
 * moved by hand to keep the stored messages in a definite order.
 */
#include "services/ai_message_reconciler.h"

#include "business_service_fixture.h"
#include "core/notifications/notification_service.h"
#include "core/network/server_address.h"
#include "repositories/ai_conversation_repository.h"
#include "support/await_task.h"
#include "support/fake_ai_routes.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

class AiMessageReconcilerTest : public BusinessServiceTest {
public:
    static AiConversationRepository& store() { return AiConversationRepository::instance(); }

    void SetUp() override
    {
        // The base set-up must come first: creating the conversation writes to the local database
        // it prepares.
        BusinessServiceTest::SetUp();
        conversation = toQt(awaitTask(store().createConversation("month")).conversationUuid);
    }

    // A question stored as the chat screen stores it while offline: waiting,
    // with its stand-by reply.
    AiMessageLocal waitingQuestion(const QString& text)
    {
        // Gives each stored message its own time. Without these steps a question, its reply and
        // the next question would share one instant and have no order in time.
        clock.advance(std::chrono::seconds(1));
        const AiMessageLocal question = awaitTask(store().addMessage(
            text, conversation, {{"needs_ai_reply", true}, {"awaiting_ai_reply", true}}, "week", true, "user",
            "pending"));
        clock.advance(std::chrono::seconds(1));
        // The client_request_uuid holds the question's own UUID, which ties this reply to the
        // question it stands in for.
        awaitTask(store().addMessage("Surabel repondra bientot.", conversation,
                                     {{"client_request_uuid", question.messageUuid}, {"lns_placeholder", true}},
                                     "week", false, "assistant", "local"));
        return question;
    }

    std::vector<AiMessageLocal> messages() { return awaitTask(store().messagesFor(conversation)); }

    // Counts by title, so notices of other kinds do not disturb the result.
    static int replyNotices()
    {
        int count = 0;
        for (const Json& notice : awaitTask(NotificationService::instance().getAll())) {
            if (notice.value("title", std::string()) == "Surabel a repondu")
                ++count;
        }
        return count;
    }

    std::size_t asked() const { return server.requestsTo("POST", FakeAiRoutes::kAskPath).size(); }

    FakeClock clock;
    FakeAiRoutes routes{server};
    // An own object for each test instead of the shared instance, so that a running state cannot
    // carry over from one test to the next.
    AiMessageReconciler reconciler{AiConversationRepository::instance()};
    QString conversation;
};

// A late answer rewrites the stand-by reply, marks the question answered and
// announces the reply once; the question is asked under its own UUID.
TEST_F(AiMessageReconcilerTest, AnswerReplacesTheStandByReply)
{
    const AiMessageLocal question = waitingQuestion("Combien de ventes ?");
    // The result is the number of questions that got an answer, not the number asked; the offline
    // test below gets 0 for one attempt.
    EXPECT_EQ(awaitTask(reconciler.reconcilePendingReplies("push")), 1);

    const Json body = server.requestsTo("POST", FakeAiRoutes::kAskPath).at(0).json();
    EXPECT_EQ(body.at("client_request_uuid"), question.messageUuid);
    EXPECT_EQ(body.at("conversation_uuid"), toStd(conversation));
    EXPECT_EQ(body.at("period"), "week");
    // The stand-by reply is already stored when the question is asked again, so it goes out as the
    // newest history entry.
    EXPECT_EQ(body.at("history").back().at("content"), "Surabel repondra bientot.");

    const auto all = messages();
    // Still two messages: the answer takes the place of the stand-by text and is not added after
    // it.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].meta.at("ai_reply_answered"), true);
    EXPECT_EQ(all[1].content, "Reponse: Combien de ventes ?");
    EXPECT_EQ(all[1].syncStatus, "synced");
    EXPECT_EQ(all[1].meta.at("lns_reconciled"), true);
    EXPECT_EQ(all[1].meta.at("reconcile_reason"), "push");
    EXPECT_TRUE(all[1].meta.contains("reconciled_at"));
    EXPECT_TRUE(awaitTask(store().pendingAiReplyRequests()).empty());
    EXPECT_EQ(replyNotices(), 1);
}

// A successful answer without text still ends the wait.
TEST_F(AiMessageReconcilerTest, EmptyAnswerIsStoredAsAReplyNotice)
{
    waitingQuestion("Et hier ?");
    // Success decides that the question is answered, not the text. The blank answer is replaced by
    // a fixed sentence, so the conversation does not show an empty reply.
    routes.setAskReply({{"success", true}, {"answer", "   "}});
    EXPECT_EQ(awaitTask(reconciler.reconcilePendingReplies("push")), 1);
    EXPECT_EQ(messages().back().content, "Surabel a repondu.");
}

// Offline, the question keeps waiting with the offline text as its last error.
TEST_F(AiMessageReconcilerTest, OfflineAttemptKeepsTheQuestionWaiting)
{
    const AiMessageLocal question = waitingQuestion("Et hier ?");
    {
        FakeBackOffice gone;
        ServerAddress::setOriginForTesting(gone.origin());
    }
    EXPECT_EQ(awaitTask(reconciler.reconcilePendingReplies("push")), 0);
    const auto pending = awaitTask(store().pendingAiReplyRequests());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].messageUuid, question.messageUuid);
    EXPECT_EQ(pending[0].meta.at("last_ai_retry_error"), AiAssistantService::kOfflineMessage);
    // The stand-by reply keeps its mark, so a later successful run can still replace it.
    EXPECT_EQ(messages().back().meta.at("lns_placeholder"), true);
    EXPECT_EQ(replyNotices(), 0);
}

// Six waiting questions: one call asks the five the store hands out.
TEST_F(AiMessageReconcilerTest, AsksAtMostFivePerCall)
{
    // The clock moves two seconds per question, so "Question 1" is the oldest. Five are answered
    // and "Question 6" is left, which shows that the oldest go first.
    for (int i = 1; i <= 6; ++i)
        waitingQuestion(QStringLiteral("Question %1").arg(i));
    EXPECT_EQ(awaitTask(reconciler.reconcilePendingReplies("push")), 5);
    EXPECT_EQ(asked(), 5u);
    const auto pending = awaitTask(store().pendingAiReplyRequests());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].content, "Question 6");
}

// A call made while a run is under way returns 0 and asks nothing.
TEST_F(AiMessageReconcilerTest, SecondCallDuringARunDoesNothing)
{
    waitingQuestion("Combien ?");
    // A QCoro task starts at the call and runs to its first suspension, so the run is already
    // under way here although nothing has awaited it.
    QCoro::Task<int> first = reconciler.reconcilePendingReplies("first");
    ASSERT_TRUE(reconciler.isRunning());
    EXPECT_EQ(awaitTask(reconciler.reconcilePendingReplies("second")), 0);
    // The refused second call must not disturb the first, which still finishes with its one
    // answer.
    EXPECT_EQ(awaitTask(std::move(first)), 1);
    EXPECT_EQ(asked(), 1u);
    EXPECT_FALSE(reconciler.isRunning());
}

} // namespace
