#include "repositories/ai_conversation_repository.h"

#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "repository_fixture.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using testsupport::awaitTask;

namespace {

class AiConversationRepositoryTest : public RepositoryTest {
public:
    static AiConversationRepository& store() { return AiConversationRepository::instance(); }

    // Each message a second after the previous one, so their order is known.
    AiMessageLocal add(const QString& conversation, const QString& content, const QString& role = "user",
                       Json meta = Json::object(), const QString& period = "month", bool queue = true)
    {
        clock.advance(std::chrono::seconds(1));
        return awaitTask(store().addMessage(content, conversation, std::move(meta), period, queue, role, "pending"));
    }

    AiConversationLocal newConversation()
    {
        clock.advance(std::chrono::seconds(1));
        return awaitTask(store().createConversation("month"));
    }

    static std::vector<std::string> contents(const std::vector<AiMessageLocal>& messages)
    {
        std::vector<std::string> out;
        for (const AiMessageLocal& m : messages)
            out.push_back(m.content);
        return out;
    }

    static std::vector<std::string> listedUuids()
    {
        std::vector<std::string> out;
        for (const AiConversationLocal& c : awaitTask(store().listConversations("tiravend")))
            out.push_back(c.conversationUuid);
        return out;
    }

    static Json mirror(const char* key)
    {
        return Json::parse(toStd(PreferencesStore::instance().getString(key).value_or("[]")));
    }

    static Json waiting() { return {{"needs_ai_reply", true}, {"awaiting_ai_reply", true}}; }

    FakeClock clock;
};

// Reads merge the mirror with the rows: a mirror-only record is listed, a row of
// it wins, and a row saying "deleted" hides it.
TEST_F(AiConversationRepositoryTest, RowsWinOverTheMirror)
{
    AiConversationLocal c;
    c.conversationUuid = "conv-1";
    c.title = "Depuis le miroir";
    c.updatedAt = c.createdAt = clock.now();
    PreferencesStore::instance().setString(AiConversationRepository::kConversationsKey,
                                           toQt(Json::array({c.toJson()}).dump()));
    auto listed = awaitTask(store().listConversations("tiravend"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Depuis le miroir");

    Json row = c.toJson();
    row["title"] = "Depuis la ligne";
    putRow({.id = "conv-1", .resource = "ai_conversations", .payload = row.dump(), .entityUuid = "conv-1"});
    listed = awaitTask(store().listConversations("tiravend"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Depuis la ligne");

    row["status"] = "deleted";
    exec("UPDATE local_entities SET payload = ? WHERE id = 'conv-1'", sqlArgs(row.dump()));
    EXPECT_TRUE(awaitTask(store().listConversations("tiravend")).empty());
}

// A row without UUID or sync status in its payload takes them from its columns.
TEST_F(AiConversationRepositoryTest, RowColumnsFillTheMissingKeys)
{
    putRow({.id = "r1", .resource = "ai_message", .payload = R"({"conversation_uuid":"c","content":"Bonjour"})",
            .status = "synced", .entityUuid = "m-1"});
    const auto messages = awaitTask(store().messagesFor("c"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].messageUuid, "m-1");
    EXPECT_EQ(messages[0].syncStatus, "synced");
}

// A blank message is stored but never returned; messages come oldest first.
TEST_F(AiConversationRepositoryTest, BlankMessagesAreStoredButHidden)
{
    const auto c = newConversation();
    const QString uuid = toQt(c.conversationUuid);
    add(uuid, "Premiere");
    const auto blank = add(uuid, "   \n ");
    add(uuid, "Seconde", "assistant");
    EXPECT_EQ(contents(awaitTask(store().messagesFor(uuid))), (std::vector<std::string>{"Premiere", "Seconde"}));
    EXPECT_EQ(countWhere("local_entities", "id", blank.messageUuid), 1);
}

// Each message touches its conversation: new period, activity time and "pending"
// again, with a queue entry that replaces the earlier one.
TEST_F(AiConversationRepositoryTest, MessageTouchesItsConversation)
{
    const auto c = newConversation();
    exec("UPDATE local_entities SET sync_status = 'synced', server_id = '77', device_id = 'dev-9' WHERE id = ?",
         sqlArgs(c.conversationUuid));
    exec("DELETE FROM sync_queue");
    const auto m = add(toQt(c.conversationUuid), "Question", "user", Json::object(), "week");

    const auto listed = awaitTask(store().listConversations("tiravend"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].period, "week");
    EXPECT_EQ(listed[0].syncStatus, "pending");
    EXPECT_EQ(listed[0].lastMessageAt, m.createdAt);
    // A rewrite keeps the row's server id and device.
    const Json row = storedRow(c.conversationUuid);
    EXPECT_EQ(row.at("sync_status"), "pending");
    EXPECT_EQ(row.at("server_id"), "77");
    EXPECT_EQ(row.at("device_id"), "dev-9");
    EXPECT_EQ(countWhere("sync_queue", "entity_uuid", c.conversationUuid), 1);
    EXPECT_EQ(countWhere("sync_queue", "entity_uuid", m.messageUuid), 1);
}

// A record queued twice with the same action leaves one entry, the latest.
TEST_F(AiConversationRepositoryTest, RequeueKeepsOneEntry)
{
    auto c = newConversation();
    c.title = "Renommee";
    awaitTask(store().upsertConversation(c, true));
    const auto payloads = texts("SELECT payload FROM sync_queue WHERE entity_uuid = ?", sqlArgs(c.conversationUuid));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(Json::parse(payloads[0]).at("title"), "Renommee");
    EXPECT_EQ(integer("SELECT priority FROM sync_queue WHERE entity_uuid = ?", sqlArgs(c.conversationUuid)), 1);
}

// Deleting hides the conversation, keeps its messages, and queues one "delete".
TEST_F(AiConversationRepositoryTest, DeleteKeepsMessagesAndQueuesOneDelete)
{
    const auto c = newConversation();
    add(toQt(c.conversationUuid), "Question");
    awaitTask(store().deleteConversation(c));
    EXPECT_TRUE(listedUuids().empty());
    EXPECT_EQ(awaitTask(store().messagesFor(toQt(c.conversationUuid))).size(), 1u);
    EXPECT_EQ(texts("SELECT action FROM sync_queue WHERE entity_uuid = ? AND action = 'delete'",
                    sqlArgs(c.conversationUuid))
                  .size(),
              1u);
    EXPECT_EQ(Json::parse(texts("SELECT payload FROM local_entities WHERE id = ?", sqlArgs(c.conversationUuid))[0])
                  .at("status"),
              "deleted");
}

// Eight messages give the last six in order; long texts are clipped by role and
// white space is folded.
TEST_F(AiConversationRepositoryTest, CompactHistoryKeepsTheLastSixClipped)
{
    const QString uuid = toQt(newConversation().conversationUuid);
    for (int i = 1; i <= 6; ++i)
        add(uuid, QStringLiteral("m%1").arg(i), i % 2 ? "user" : "assistant");
    add(uuid, QString(500, QLatin1Char('q')), "user");
    add(uuid, "Ligne une\n\nligne   deux", "assistant");

    const Json history = awaitTask(store().compactHistory(uuid));
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history[0], (Json{{"role", "user"}, {"content", "m3"}}));
    EXPECT_EQ(history[3].at("content"), "m6");
    EXPECT_EQ(history[4].at("content"), std::string(420, 'q') + "...");
    EXPECT_EQ(history[5], (Json{{"role", "assistant"}, {"content", "Ligne une ligne deux"}}));
}

// Seven waiting questions give the five oldest; an answered one never counts.
TEST_F(AiConversationRepositoryTest, PendingRequestsAreTheOldestFiveWaiting)
{
    const QString uuid = toQt(newConversation().conversationUuid);
    Json answered = waiting();
    answered["ai_reply_answered"] = true;
    add(uuid, "Deja repondu", "user", answered);
    add(uuid, "Pas une question", "assistant", waiting());
    for (int i = 1; i <= 7; ++i)
        add(uuid, QStringLiteral("q%1").arg(i), "user", waiting());
    EXPECT_EQ(contents(awaitTask(store().pendingAiReplyRequests())),
              (std::vector<std::string>{"q1", "q2", "q3", "q4", "q5"}));
}

// A late answer rewrites the stand-by reply; without one it becomes a new
// "synced" assistant message. Marking the question answered removes it from the waiting set.
TEST_F(AiConversationRepositoryTest, LateAnswerReplacesTheStandByReply)
{
    const QString uuid = toQt(newConversation().conversationUuid);
    const auto question = add(uuid, "Combien ?", "user", waiting());
    add(uuid, "En attente...", "assistant",
        {{"client_request_uuid", question.messageUuid}, {"lns_placeholder", true}}, "month", false);

    const auto reply = awaitTask(store().replaceAssistantPlaceholderForRequest(
        toQt(question.messageUuid), "Douze", uuid, {{"lns_reconciled", true}}, "month"));
    awaitTask(store().markUserAiRequestAnswered(toQt(question.messageUuid)));

    const auto messages = awaitTask(store().messagesFor(uuid));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].messageUuid, reply.messageUuid);
    EXPECT_EQ(messages[1].content, "Douze");
    EXPECT_EQ(messages[1].syncStatus, "synced");
    EXPECT_EQ(messages[1].meta.at("lns_placeholder"), false);
    EXPECT_EQ(messages[1].meta.at("updated_from_surabel"), true);
    EXPECT_EQ(messages[1].meta.at("lns_reconciled"), true);
    EXPECT_EQ(messages[0].meta.at("ai_reply_answered"), true);
    EXPECT_EQ(messages[0].syncStatus, "synced");
    EXPECT_TRUE(awaitTask(store().pendingAiReplyRequests()).empty());

    const auto fresh = awaitTask(
        store().replaceAssistantPlaceholderForRequest("other-request", "Tard", uuid, Json::object(), "month"));
    EXPECT_EQ(fresh.role, "assistant");
    EXPECT_EQ(fresh.syncStatus, "synced");
    EXPECT_EQ(fresh.meta.at("client_request_uuid"), "other-request");
    EXPECT_EQ(awaitTask(store().messagesFor(uuid)).size(), 3u);
}

// A retry keeps the question waiting with the failure, and queues it again.
TEST_F(AiConversationRepositoryTest, RetryKeepsTheQuestionWaiting)
{
    const QString uuid = toQt(newConversation().conversationUuid);
    const auto question = add(uuid, "Combien ?", "user", waiting(), "month", false);
    awaitTask(store().markAiReplyRetry(toQt(question.messageUuid), "Hors ligne"));
    const auto pending = awaitTask(store().pendingAiReplyRequests());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].meta.at("last_ai_retry_error"), "Hors ligne");
    // The retry marks stay on this device: queueing them would send the
    // question again after every push.
    EXPECT_EQ(countWhere("sync_queue", "entity_uuid", question.messageUuid), 0);
    // Unknown messages are left alone.
    EXPECT_NO_THROW(awaitTask(store().markAiReplyRetry("nobody", "x")));
}

// Two writers at once: the mirror lock keeps every entry.
TEST_F(AiConversationRepositoryTest, ConcurrentWritersLoseNothing)
{
    const QString uuid = toQt(newConversation().conversationUuid);
    auto writer = [uuid](QString prefix) -> QCoro::Task<> {
        for (int i = 0; i < 50; ++i)
            co_await AiConversationRepository::instance().addMessage(prefix + QString::number(i), uuid, Json::object(),
                                                                     "month", false, "user", "local");
    };
    auto both = [&]() -> QCoro::Task<> {
        QCoro::Task<> first = writer("a");
        QCoro::Task<> second = writer("b");
        co_await first;
        co_await second;
    };
    awaitTask(both(), std::chrono::seconds(60));
    EXPECT_EQ(mirror(AiConversationRepository::kMessagesKey).size(), 100u);
}

// An unreadable mirror reads as empty and a write replaces it.
TEST_F(AiConversationRepositoryTest, UnreadableMirrorIsReplaced)
{
    PreferencesStore::instance().setString(AiConversationRepository::kMessagesKey, "{pas du json");
    const QString uuid = toQt(newConversation().conversationUuid);
    add(uuid, "Bonjour");
    EXPECT_EQ(mirror(AiConversationRepository::kMessagesKey).size(), 1u);
}

// A large mirror grows by appends: after the old one-text mirror is turned into
// lines once, an add writes its own line in place (the file keeps its inode
// and grows by about one entry), and every message reads back after a reload.
TEST_F(AiConversationRepositoryTest, AddAppendsToALargeMirror)
{
    const QString uuid = toQt(newConversation().conversationUuid);
    Json old = Json::array();
    for (int i = 0; i < 5000; ++i) {
        AiMessageLocal message;
        message.messageUuid = "m-" + std::to_string(i);
        message.conversationUuid = toStd(uuid);
        message.role = "user";
        message.content = "Question numero " + std::to_string(i);
        message.createdAt = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(i);
        old.push_back(message.toJson());
    }
    auto& prefs = PreferencesStore::instance();
    ASSERT_TRUE(prefs.setString(AiConversationRepository::kMessagesKey, toQt(old.dump())));
    add(uuid, "Premier ajout");
    const QStringList files = QDir(prefs.valueFilesPath()).entryList({"*.jsonl"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QByteArray path = QDir(prefs.valueFilesPath()).filePath(files.first()).toLocal8Bit();
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);

    const AiMessageLocal last = add(uuid, "Et hier ?");
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_GT(after.st_size, before.st_size);
    EXPECT_LT(after.st_size - before.st_size, static_cast<off_t>(last.toJson().dump().size() + 200));

    prefs.reload();
    AiConversationRepository reread;
    const std::vector<AiMessageLocal> messages = awaitTask(reread.messagesFor(uuid));
    ASSERT_EQ(messages.size(), 5002u);
    EXPECT_EQ(messages[4321].content, "Question numero 4321");
    EXPECT_EQ(messages[5000].content, "Premier ajout");
    EXPECT_EQ(messages[5001].content, "Et hier ?");
    EXPECT_EQ(mirror(AiConversationRepository::kMessagesKey).size(), 5002u);
}

// Rewrites of one message append copies: a read keeps the last one, the file
// is compacted once the copies pile up, and a line torn by a crash costs only
// itself.
TEST_F(AiConversationRepositoryTest, AppendedCopiesFoldAndATornLineIsSkipped)
{
    const QString uuid = toQt(newConversation().conversationUuid);
    auto& prefs = PreferencesStore::instance();
    const std::string filler(PreferencesStore::kOwnFileThreshold, 'x');
    add(uuid, toQt(filler));
    AiMessageLocal edited = add(uuid, "Version 0");
    for (int i = 1; i <= 100; ++i) {
        edited.content = "Version " + std::to_string(i);
        awaitTask(store().upsertMessage(edited, false));
    }
    const QStringList files = QDir(prefs.valueFilesPath()).entryList({"*.jsonl"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString path = QDir(prefs.valueFilesPath()).filePath(files.first());
    const auto lineCount = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
    };
    EXPECT_EQ(lineCount(), 102);
    QFile torn(path);
    ASSERT_TRUE(torn.open(QIODevice::Append));
    torn.write("{\"message_uuid\":\"coupe\",\"cont");
    torn.close();

    prefs.reload();
    AiConversationRepository reread;
    const std::vector<AiMessageLocal> messages = awaitTask(reread.messagesFor(uuid));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].content, "Version 100");
    EXPECT_EQ(lineCount(), -1) << "compacted into one text";
    EXPECT_EQ(mirror(AiConversationRepository::kMessagesKey).size(), 2u);

    add(uuid, "Apres");
    prefs.reload();
    EXPECT_EQ(contents(awaitTask(AiConversationRepository().messagesFor(uuid))),
              (std::vector<std::string>{filler, "Version 100", "Apres"}));
}

// Accounts sharing the device keep their mirrors apart; unowned entries stay visible.
TEST_F(AiConversationRepositoryTest, OtherAccountsEntriesAreSkipped)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "tok", "dev-1"}));
    const auto c = newConversation();
    add(toQt(c.conversationUuid), "Secret de A");
    EXPECT_EQ(mirror(AiConversationRepository::kMessagesKey)[0].at("account_user_id"), "a@b.c");
    // The second account's own database has none of these rows.
    exec("DELETE FROM local_entities");

    awaitTask(SessionManager::saveSession({"z@b.c", "43", "tok2", "dev-1"}));
    EXPECT_TRUE(listedUuids().empty());
    EXPECT_TRUE(awaitTask(store().messagesFor(toQt(c.conversationUuid))).empty());

    Json unowned = mirror(AiConversationRepository::kConversationsKey);
    unowned[0].erase("account_user_id");
    PreferencesStore::instance().setString(AiConversationRepository::kConversationsKey, toQt(unowned.dump()));
    EXPECT_EQ(listedUuids(), std::vector<std::string>{c.conversationUuid});
}

// The active conversation is stored trimmed; blanks are ignored.
TEST_F(AiConversationRepositoryTest, ActiveConversation)
{
    EXPECT_FALSE(store().activeConversationUuid());
    store().rememberActiveConversation("  ");
    EXPECT_FALSE(store().activeConversationUuid());
    store().rememberActiveConversation(" c-1 ");
    EXPECT_EQ(store().activeConversationUuid(), QStringLiteral("c-1"));
}

} // namespace
