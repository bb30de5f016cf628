#pragma once

#include "services/ai_assistant_service.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <QtGlobal>

class AiConversationRepository;

// Asks again the questions left without an answer (no connection, server
// unavailable, refusal) and puts each answer in place of the stand-by reply.
// Its one caller is the push cycle of the sync engine, which it registers
// with on creation; the engine awaits it after rounds that sent something and
// ignores its failures. Single flight: a call made during a run does nothing.
class AiMessageReconciler final {
    Q_DISABLE_COPY_MOVE(AiMessageReconciler)

public:
    static constexpr const char* kStillWaiting = "Reponse Surabel encore en attente.";
    static constexpr const char* kEmptyReply = "Surabel a repondu.";

    AiMessageReconciler();
    explicit AiMessageReconciler(AiConversationRepository& store);
    static AiMessageReconciler& instance();

    // The number of questions answered by this call; 0 when a run was already
    // under way. An error of the store reaches the caller; questions handled
    // before it stay handled.
    QCoro::Task<int> reconcilePendingReplies(QString reason);

    bool isRunning() const { return m_running; }

private:
    AiConversationRepository& m_store;
    AiAssistantService m_assistant;
    bool m_running = false;
};
