/*
 * Times three operations of the assistant's conversation repository over mirrors holding 100
 * conversations of 50 messages. The mirrors are filled once per process through the preferences
 * store, and the three benchmarks then share them. Reads go through a common timing helper, while
 * the add benchmark keeps its own loop because it also needs the slowest run and the growth on
 * disk. Each benchmark measures with its own steady clock and hands the seconds to the library, so
 * filling never counts. In registration order the adds run first, so the reads after them see a
 * slightly larger message mirror.
 */
#include "core/db/local_database.h"
#include "core/platform/preferences_store.h"
#include "repositories/ai_conversation_repository.h"
#include "support/figure_summary.h"
#include "support/run_on_event_loop.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <chrono>
#include <string>

namespace {

using benchdata::runOnEventLoop;

constexpr int kConversations = 100;
constexpr int kMessagesPerConversation = 50;

std::string conversationUuid(int n)
{
    return "bench-conv-" + std::to_string(n);
}

// Target for each operation below: well under 100 ms with 5,000 mirrored
// messages (an add: 10 ms). The mirrors have no size limit; a message write
// appends its entry, after the first write turned the old one-text mirror into lines.
void fillMirrors()
{
    // One flag for the process: every benchmark calls this function, and a second fill would
    // replace the mirrors, losing the messages added since.
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    const QDateTime start(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    Json conversations = Json::array();
    Json messages = Json::array();
    for (int c = 0; c < kConversations; ++c) {
        AiConversationLocal conversation;
        conversation.conversationUuid = conversationUuid(c);
        // Conversations start one hour apart and their messages one second apart, so the 50
        // messages of one never reach into the next. Conversation 42, message 7 is dated 42 h and
        // 7 s after the start: 2026-01-03 02:00:07 UTC.
        conversation.createdAt = conversation.updatedAt = start.addSecs(c * 3600);
        conversation.lastMessageAt = conversation.updatedAt;
        conversations.push_back(conversation.toJson());
        for (int m = 0; m < kMessagesPerConversation; ++m) {
            AiMessageLocal message;
            message.messageUuid = conversation.conversationUuid + "-m" + std::to_string(m);
            message.conversationUuid = conversation.conversationUuid;
            message.role = m % 2 == 0 ? "user" : "assistant";
            message.content = "Combien de ventes cette semaine pour le rayon " + std::to_string(m) +
                              " ? Detaillez par jour et par produit, avec les montants en FC.";
            message.createdAt = start.addSecs(c * 3600 + m);
            // Messages 0, 10, 20, 30 and 40 carry the flags, which gives 5 per conversation and
            // 500 in all. Their indexes are even, so they all have the user role.
            if (m % 10 == 0)
                message.meta = {{"needs_ai_reply", true}, {"awaiting_ai_reply", true}};
            messages.push_back(message.toJson());
        }
    }
    PreferencesStore::instance().setString(AiConversationRepository::kConversationsKey, toQt(conversations.dump()));
    PreferencesStore::instance().setString(AiConversationRepository::kMessagesKey, toQt(messages.dump()));
    // This first write is made here so that the change of format falls outside every measured add.
    // It goes to conversation 0, which neither the measured adds nor the read of conversation 42
    // touch.
    runOnEventLoop(AiConversationRepository::instance().addMessage(
        "Bonjour", toQt(conversationUuid(0)), Json::object(), "month", true, "user", "pending"));
}

// Sums the sizes of all files directly in the store's value folder, not of one key alone. Only the
// difference between two readings is therefore meaningful, with nothing but adds between them.
qint64 messageMirrorBytes()
{
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(PreferencesStore::instance().valueFilesPath()).entryInfoList(QDir::Files))
        bytes += file.size();
    return bytes;
}

// Runs an operation once per iteration and reports its wall time by hand. SetIterationTime only
// counts for benchmarks registered with UseManualTime, so a new caller must be registered that way
// too.
void timed(benchmark::State& state, const std::function<void()>& operation)
{
    fillMirrors();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_AiAddMessage(benchmark::State& state)
{
    fillMirrors();
    // Read after the fill, so that neither the 5,000 messages nor the change of format count as
    // growth.
    const qint64 bytesBefore = messageMirrorBytes();
    double totalMs = 0;
    double worstMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Each add goes to the last conversation, number 99, and stays in the mirror: the 20th
        // iteration writes to a store 19 messages larger than the first.
        runOnEventLoop(AiConversationRepository::instance().addMessage(
            "Et hier ?", toQt(conversationUuid(kConversations - 1)), Json::object(), "month", true, "user", "pending"));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        totalMs += seconds * 1000;
        worstMs = std::max(worstMs, seconds * 1000);
    }
    const double adds = static_cast<double>(state.iterations());
    // Growth is averaged over the adds: 8,000 more bytes after 20 iterations would give 400 bytes
    // per add.
    const double grownPerAdd = static_cast<double>(messageMirrorBytes() - bytesBefore) / adds;
    state.counters["mirror_bytes_per_add"] = grownPerAdd;
    benchdata::reportFigure("assistant add message, 5,000 stored (mean)", totalMs / adds, "ms", 10);
    benchdata::reportFigure("assistant add message, 5,000 stored (slowest)", worstMs, "ms", std::nullopt);
    benchdata::reportFigure("assistant message mirror growth per add", grownPerAdd, "bytes", std::nullopt);
}

// Reads one conversation out of the middle of the mirror. The adds go to conversations 0 and 99,
// so the 50 messages of number 42 stay the same whichever benchmarks ran before.
void BM_AiMessagesFor(benchmark::State& state)
{
    timed(state, [] {
        benchmark::DoNotOptimize(
            runOnEventLoop(AiConversationRepository::instance().messagesFor(toQt(conversationUuid(42)))));
    });
}

void BM_AiPendingReplyRequests(benchmark::State& state)
{
    timed(state, [] { benchmark::DoNotOptimize(runOnEventLoop(AiConversationRepository::instance().pendingAiReplyRequests())); });
}

} // namespace

// The iteration count is fixed, so the mirror grows by the same 20 messages on each run instead of
// by as many as the library would choose.
BENCHMARK(BM_AiAddMessage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AiMessagesFor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AiPendingReplyRequests)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
