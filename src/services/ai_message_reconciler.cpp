/*
 * Works through the store's unanswered questions one after another: each goes to the assistant
 * with its conversation's compact history, and the outcome is written back to the store as a reply
 * or a retry mark. The message uuid is the thread through a round, serving as request id,
 * placeholder key and answered mark. The running flag spans the whole loop, waits included.
 */
#include "services/ai_message_reconciler.h"

#include "core/notifications/tiravend_notification_coordinator.h"
#include "core/sync_engine/sync_engine.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"
#include "repositories/ai_conversation_repository.h"

#include <QScopeGuard>

AiMessageReconciler::AiMessageReconciler()
    : AiMessageReconciler(AiConversationRepository::instance())
{
    // The lambda captures nothing and looks up the shared instance when called, so it holds no
    // pointer to the object being built. The count of answers is dropped here.
    SyncEngine::instance().setPendingRepliesReconciler([](QString reason) -> QCoro::Task<> {
        co_await AiMessageReconciler::instance().reconcilePendingReplies(std::move(reason));
    });
}

// Registers nothing with the engine; the store is held by reference and must outlive this object.
AiMessageReconciler::AiMessageReconciler(AiConversationRepository& store)
    : m_store(store)
{
}

AiMessageReconciler& AiMessageReconciler::instance()
{
    return processInstance<AiMessageReconciler>();
}

QCoro::Task<int> AiMessageReconciler::reconcilePendingReplies(QString reason)
{
    if (m_running)
        co_return 0;
    // No suspension lies between the test and this line, so a call arriving during a later wait
    // sees the flag. The guard lowers it on exceptions too.
    m_running = true;
    const auto clear = qScopeGuard([this] { m_running = false; });

    int answered = 0;
    const std::vector<AiMessageLocal> questions = co_await m_store.pendingAiReplyRequests();
    for (const AiMessageLocal& question : questions) {
        const QString text = toQt(question.content).trimmed();
        if (text.isEmpty())
            continue;
        const QString conversation = toQt(question.conversationUuid);
        const QString requestUuid = toQt(question.messageUuid);
        AiAskRequest request;
        request.clientRequestUuid = requestUuid;
        request.conversationUuid = conversation;
        request.history = co_await m_store.compactHistory(conversation);
        request.module = toQt(question.module);
        request.period = toQt(question.period);
        request.question = text;
        AiAnswer answer = co_await m_assistant.ask(std::move(request));

        // One failed question does not end the round: it gets an error text for its retry and the
        // loop moves on, leaving the count unchanged.
        if (!answer.success) {
            const QString error = answer.message && !answer.message->empty() ? toQt(*answer.message)
                                                                              : QString::fromLatin1(kStillWaiting);
            co_await m_store.markAiReplyRetry(requestUuid, error);
            continue;
        }
        QString reply = toQt(answer.answer).trimmed();
        if (reply.isEmpty())
            reply = QString::fromLatin1(kEmptyReply);
        // Setting a string key on a JSON array or text would throw, so metadata that is not an
        // object is replaced by an empty one.
        Json meta = answer.meta.is_object() ? answer.meta : Json::object();
        meta["lns_reconciled"] = true;
        meta["reconciled_at"] = toStd(SyncTime::nowUtcIso());
        meta["reconcile_reason"] = toStd(reason);
        co_await m_store.replaceAssistantPlaceholderForRequest(requestUuid, reply, conversation, std::move(meta),
                                                               toQt(question.period));
        // Marked after the reply is stored: if the replacement throws, the question has not been
        // marked answered here.
        co_await m_store.markUserAiRequestAnswered(requestUuid);
        co_await TiravendNotificationCoordinator::instance().aiReply(conversation, reply);
        ++answered;
    }
    co_return answered;
}
