/*
 * Drives the assistant page inside a MainWindow, mostly through its own widgets, and compares the
 * outcome with the page's message model, the local conversation store and the requests recorded by
 * the fake office. A test typically fills the store, opens the page, acts on it, and waits for a
 * signal or a condition before reading results, because the work runs asynchronously. The clock is
 * moved by hand between stored items so that "newest" has one answer. Two tests without the
 * fixture check the message model and the bubble size on their own, and the last test takes
 * pictures of the screen.
 */
#include "pages/assistant/assistant_ia_tiravend_page.h"

#include "../../core/sync/sync_push_fixture.h"
#include "core/network/circuit_breaker.h"
#include "core/notifications/notification_service.h"
#include "core/utils/async_task.h"
#include "pages/assistant/assistant_bubble_delegate.h"
#include "pages/assistant/assistant_message_model.h"
#include "repositories/ai_conversation_repository.h"
#include "services/ai_assistant_service.h"
#include "services/ai_message_reconciler.h"
#include "shell/main_window.h"
#include "support/confirm_dialog_answer.h"
#include "support/diagnostic_log.h"
#include "support/fake_ai_routes.h"
#include "support/open_dialog.h"
#include "support/screen_shot.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/pos/bottom_sheet.h"
#include "widgets/status_pill.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// Gives each test its own window and AI routes on top of the office, clock and database of
// SyncPushTest. The helpers fall into three groups: seeding the store, working the page as a user
// would, and reading back what it shows.
class AssistantPageTest : public SyncPushTest {
protected:
    void SetUp() override
    {
        SyncPushTest::SetUp();
        // Wide enough for the side panel, so deleteFromPanel() can work on it without opening the
        // history sheet.
        window.resize(1280, 900);
        window.show();
    }

    // Returns once the page has reported booted, whether the opening succeeded or ended in an
    // error. A missing signal is recorded as a failure, but the page is still returned.
    AssistantIaTiravendPage* open()
    {
        auto* page = new AssistantIaTiravendPage;
        // Attached before the push, because a signal emitted before the spy exists would not be
        // counted.
        QSignalSpy booted(page, &AssistantIaTiravendPage::booted);
        launchDetached(window.navigator()->push(page, QStringLiteral("assistant")));
        EXPECT_TRUE(waitUntil([&] { return booted.count() > 0; }));
        return page;
    }

    // Leaves the page so that the next open() builds a new one from what the store holds; tests
    // use the pair to imitate a restart and take the new page pointer from open().
    void close() { window.navigator()->pop(); }

    static AiConversationRepository& store() { return AiConversationRepository::instance(); }

    // The clock moves first, so no two conversations share a creation time. With one message in
    // between, the second conversation is 10 seconds younger than the first.
    AiConversationLocal conversation(const QString& period = "month")
    {
        m_clock.advance(std::chrono::seconds(5));
        return awaitTask(store().createConversation(period));
    }

    // Writes straight to the store with the status "synced", so no question is asked and the text
    // is simply there when the page opens.
    void message(const AiConversationLocal& c, const QString& text, const QString& role = "assistant",
                 Json meta = Json::object())
    {
        m_clock.advance(std::chrono::seconds(5));
        awaitTask(store().addMessage(text, toQt(c.conversationUuid), std::move(meta), toQt(c.period), false, role,
                                     "synced"));
    }

    // Types the question and sends it with the button; waits for its reply when one comes.
    static void send(AssistantIaTiravendPage* page, const QString& text, bool waitReply = true)
    {
        // Created before the click for the same reason as in open(). Callers that pass waitReply
        // as false either expect no reply or hold it back and watch the signal themselves.
        QSignalSpy finished(page, &AssistantIaTiravendPage::askFinished);
        page->findChild<QPlainTextEdit*>("composerField")->setPlainText(text);
        page->findChild<QToolButton*>("sendButton")->click();
        if (waitReply) {
            EXPECT_TRUE(waitUntil([&] { return finished.count() > 0; }));
        }
    }

    static QStringList contents(const AssistantIaTiravendPage* page)
    {
        QStringList out;
        for (const AiMessageLocal& m : page->messages().messages())
            out << toQt(m.content);
        return out;
    }

    // Asks the model for the label of each message instead of reading the stored status, since the
    // two can differ: an answered question may still read "En attente sync" on the page while its
    // row is already "synced".
    static QStringList syncLabels(const AssistantIaTiravendPage* page)
    {
        QStringList out;
        const AssistantMessageModel& model = page->messages();
        for (int row = 0; row < static_cast<int>(model.messages().size()); ++row)
            out << model.index(row).data(AssistantMessageModel::SyncLabelRole).toString();
        return out;
    }

    // Gives an empty string while no conversation is active, which lets a caller wait through the
    // gap between a deletion and its replacement.
    static QString activeUuid(const AssistantIaTiravendPage* page)
    {
        return page->activeConversation() ? toQt(page->activeConversation()->conversationUuid) : QString();
    }

    // Lets pending events run first so that the panel can catch up with the latest list, then
    // leaves out hidden entries. The test is on the entry's own hidden state, so an entry whose
    // panel is hidden still counts, which isVisible() would not allow.
    static QList<QWidget*> entries(QWidget* panel)
    {
        QCoreApplication::processEvents();
        QList<QWidget*> out;
        for (QWidget* entry : panel->findChildren<QWidget*>("conversationEntry")) {
            if (!entry->testAttribute(Qt::WA_WState_Hidden))
                out << entry;
        }
        return out;
    }

    // Deletes through the entry's menu and the confirmation dialog.
    static void deleteFromPanel(AssistantIaTiravendPage* page, const QString& uuid, const QString& answer)
    {
        for (QWidget* entry : entries(page->findChild<QWidget*>("conversationPanel"))) {
            if (entry->property("conversationUuid").toString() == uuid)
                entry->findChild<QAction*>("deleteConversationAction")->trigger();
        }
        // A failed ASSERT in here ends only this helper; the calling test goes on, so its own
        // checks must hold up the result.
        ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
        EXPECT_EQ(testsupport::openConfirmDialog()->informativeText(),
                  "Cette conversation ne sera plus affichee dans l historique mobile.");
        ASSERT_TRUE(testsupport::answerConfirmDialog(answer));
    }

    // Counts by path prefix and for every method, so creating, listing and deleting conversations
    // are covered, along with any longer path below the same one.
    size_t conversationRequests() const
    {
        size_t count = 0;
        for (const auto& request : office.requests()) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // "starts with" test.
            if (request.path.rfind(FakeAiRoutes::kConversationsPath, 0) == 0)
                ++count;
        }
        return count;
    }

    // Takes the address of an office that is destroyed on return, so nothing is left to answer
    // there. The fixture's own office keeps running and can be put back with its origin.
    void serverGone()
    {
        FakeBackOffice gone;
        ServerAddress::setOriginForTesting(gone.origin());
    }

    // Declared before the window and therefore destroyed after it, so the routes outlive the page
    // that uses them.
    FakeAiRoutes routes{office};
    MainWindow window;
};

// The first opening on an empty device starts the greeting conversation,
// created on the server under the same UUID.
TEST_F(AssistantPageTest, FirstOpeningStartsTheGreetingConversation)
{
    AssistantIaTiravendPage* page = open();
    ASSERT_EQ(page->conversations().size(), 1u);
    EXPECT_EQ(page->conversations()[0].title, "Assistant IA TiraVend");
    EXPECT_EQ(contents(page), QStringList{AssistantTexts::greeting});
    // The greeting stays "Local" although its conversation was created on the server and the pill
    // reads "synced": message and conversation have separate states.
    EXPECT_EQ(syncLabels(page), QStringList{"Local"});
    EXPECT_EQ(page->messages().messages()[0].meta, (Json{{"welcome", true}}));
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(store().activeConversationUuid(), activeUuid(page));
    const auto created = office.requestsTo("POST", FakeAiRoutes::kConversationsPath);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(toQt(created[0].json().at("conversation_uuid").get<std::string>()), activeUuid(page));
    EXPECT_EQ(page->findChild<StatusPill*>("conversationStatusPill")->label(), "synced");
}

// A remembered conversation that no longer exists gives way to the newest
// one, whose period becomes the current one.
TEST_F(AssistantPageTest, MissingRememberedConversationShowsTheNewest)
{
    const AiConversationLocal older = conversation("month");
    message(older, "Ancienne");
    // Differs from the older conversation's period, so the chip checks below can tell which of the
    // two set the current period.
    const AiConversationLocal newer = conversation("today");
    message(newer, "Recente");
    // Matches no stored conversation, which forces the page to fall back instead of restoring the
    // last choice.
    store().rememberActiveConversation("gone-uuid");

    AssistantIaTiravendPage* page = open();
    EXPECT_EQ(activeUuid(page), toQt(newer.conversationUuid));
    EXPECT_EQ(contents(page), QStringList{"Recente"});
    EXPECT_EQ(page->period(), "today");
    EXPECT_TRUE(page->findChild<QPushButton*>("periodChip_today")->isChecked());
    EXPECT_FALSE(page->findChild<QPushButton*>("periodChip_month")->isChecked());
}

// A question of blanks only empties the field; while a question is in flight
// send and suggestions are disabled and no second question starts.
TEST_F(AssistantPageTest, BlankQuestionAndQuestionInFlight)
{
    AssistantIaTiravendPage* page = open();
    auto* field = page->findChild<QPlainTextEdit*>("composerField");
    send(page, "   \n  ", false);
    // Gives a question started by mistake the time to show up before the checks.
    testsupport::flushEvents();
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_FALSE(page->isSending());
    EXPECT_EQ(contents(page).size(), 1);

    // Holds the request open, so the page stays in its sending state until the test releases it.
    office.script("POST", FakeAiRoutes::kAskPath, FakeBackOffice::Reply::neverAnswer());
    QSignalSpy finished(page, &AssistantIaTiravendPage::askFinished);
    send(page, "Premiere question", false);
    // Waits until the office has the request; from then on the question is in flight and not just
    // prepared.
    ASSERT_TRUE(waitUntil([&] { return !office.requestsTo("POST", FakeAiRoutes::kAskPath).empty(); }));
    EXPECT_TRUE(page->isSending());
    EXPECT_FALSE(page->findChild<QToolButton*>("sendButton")->isEnabled());
    for (QPushButton* chip : page->findChildren<QPushButton*>("suggestionChip"))
        EXPECT_FALSE(chip->isEnabled());
    EXPECT_EQ(page->messages().rowCount(), 3); // greeting, question, typing entry
    EXPECT_EQ(page->messages().index(2).data(Qt::DisplayRole).toString(), "Surabel analyse vos donnees...");

    // Calls the page directly because disabled buttons take no clicks. This reaches the guard
    // inside _ask itself, once without a period and once with a suggestion's question and period.
    launchDetached(page->_ask("Deuxieme question"));
    launchDetached(page->_ask(AssistantTexts::quickPrompts()[0].question, "today"));
    // The request may reach the hold only after it was recorded: release until it ends.
    ASSERT_TRUE(waitUntil([&] {
        office.releaseHeld();
        return finished.count() > 0;
    }));
    testsupport::flushEvents();
    EXPECT_EQ(office.requestsTo("POST", FakeAiRoutes::kAskPath).size(), 1u);
    // Greeting, question and reply. The reply takes the place of the typing entry, so the row
    // count is 3 both during and after the question.
    EXPECT_EQ(contents(page).size(), 3);
    EXPECT_EQ(contents(page)[1], "Premiere question");
    EXPECT_TRUE(page->findChild<QToolButton*>("sendButton")->isEnabled());
    EXPECT_EQ(page->messages().rowCount(), 3);
}

// Offline, the question waits with a stand-by reply and one notice; after a
// restart, the first push cycle with the server back answers it, and
// reopening shows the answer in place of the stand-by.
TEST_F(AssistantPageTest, OfflineQuestionIsAnsweredAfterTheNextPush)
{
    // Comes before open(), so creating the greeting conversation already finds no server.
    serverGone();
    AssistantIaTiravendPage* page = open();
    // Puts the question later than the greeting, so that their order in the conversation is
    // certain.
    m_clock.advance(std::chrono::seconds(5));
    send(page, "Combien ?");
    EXPECT_EQ(contents(page), (QStringList{AssistantTexts::greeting, "Combien ?", AiAssistantService::kOfflineMessage}));
    EXPECT_EQ(syncLabels(page), (QStringList{"Local", "En attente sync", "Local"}));
    // A copy, not a reference: it is compared again after this page has been closed and another
    // one opened.
    const AiMessageLocal standBy = page->messages().messages()[2];
    EXPECT_EQ(standBy.meta.at("lns_placeholder"), true);
    EXPECT_EQ(standBy.meta.at("awaiting_ai_reply"), true);
    // The stand-by names its question by UUID, which ties the two messages together while the
    // answer is pending.
    EXPECT_EQ(standBy.meta.at("client_request_uuid"), page->messages().messages()[1].messageUuid);
    const Json notices = awaitTask(NotificationService::instance().getAll());
    int waiting = 0;
    for (const Json& notice : notices)
        waiting += notice.value("category", "") == "ai_queued" ? 1 : 0;
    EXPECT_EQ(waiting, 1);
    close();

    // Restarted: the reconciler joins the push cycle and the offline circuit has closed again.
    AiMessageReconciler::instance();
    ServerAddress::setOriginForTesting(office.origin());
    testsupport::advanceTimers(m_clock, CircuitBreaker::kCooldown + std::chrono::seconds(1));
    const Json run = drive(engine()._runPushCycles("back"));
    EXPECT_GT(run.value("sent", 0), 0);

    page = open();
    const auto& shown = page->messages().messages();
    // Looked up by the stand-by's UUID, because the answer has to be written into that same
    // message. Together with the size of 3 below, this rules out an answer added as a fourth
    // message.
    const auto reply = std::find_if(shown.begin(), shown.end(),
                                    [&](const AiMessageLocal& m) { return m.messageUuid == standBy.messageUuid; });
    ASSERT_NE(reply, shown.end());
    EXPECT_EQ(reply->content, "Reponse: Combien ?");
    // The distance from the start of the list is the model row: the third message gives row 2.
    EXPECT_EQ(page->messages().index(static_cast<int>(reply - shown.begin())).data(AssistantMessageModel::SyncLabelRole),
              "Synchronise");
    EXPECT_FALSE(contents(page).contains(AiAssistantService::kOfflineMessage));
    EXPECT_EQ(shown.size(), 3u);
}

// A suggestion asks with its own period and selects that period's chip.
TEST_F(AssistantPageTest, SuggestionAsksWithItsPeriod)
{
    AssistantIaTiravendPage* page = open();
    // Makes sure that "all" further down comes from the suggestion and was not the period from the
    // start.
    ASSERT_EQ(page->period(), "month");
    QSignalSpy finished(page, &AssistantIaTiravendPage::askFinished);
    for (QPushButton* chip : page->findChildren<QPushButton*>("suggestionChip")) {
        // The suggestion chips share one object name, so the label is what picks the right one.
        if (chip->text() == "Stock + mouvements")
            chip->click();
    }
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    const auto asked = office.requestsTo("POST", FakeAiRoutes::kAskPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].json().at("period"), "all");
    EXPECT_EQ(asked[0].json().at("question"),
              "Analyse mon stock avec les mouvements, les seuils, les ruptures et les produits a surveiller.");
    EXPECT_EQ(page->period(), "all");
    EXPECT_TRUE(page->findChild<QPushButton*>("periodChip_all")->isChecked());
    EXPECT_FALSE(page->findChild<QPushButton*>("periodChip_month")->isChecked());
    // A successful answer marks the question answered.
    EXPECT_EQ(syncLabels(page), (QStringList{"Local", "En attente sync", "Synchronise"}));
    // The page still labels the question as waiting, so the stored rows are read to see that it
    // was marked answered and synced.
    for (const AiMessageLocal& stored : awaitTask(store().messagesFor(activeUuid(page)))) {
        if (stored.mine()) {
            EXPECT_EQ(stored.meta.value("ai_reply_answered", false), true);
            EXPECT_EQ(stored.syncStatus, "synced");
        }
    }
}

// An empty successful answer shows as an empty reply until the messages are read again.
TEST_F(AssistantPageTest, EmptyAnswerIsLeftOutOnReading)
{
    // Set before the question is sent, so that the ask request gets this reply.
    routes.setAskReply({{"success", true}, {"answer", ""}});
    AssistantIaTiravendPage* page = open();
    m_clock.advance(std::chrono::seconds(5));
    send(page, "Rien ?");
    EXPECT_EQ(contents(page), (QStringList{AssistantTexts::greeting, "Rien ?", ""}));
    EXPECT_EQ(syncLabels(page).last(), "Synchronise");
    // The page that asked keeps its empty entry; only a newly opened page reads the list from the
    // store, where the question remains and the empty reply is skipped.
    close();
    page = open();
    EXPECT_EQ(contents(page), (QStringList{AssistantTexts::greeting, "Rien ?"}));
}

// Deleting the only conversation starts a new greeting one; "Annuler" keeps it.
TEST_F(AssistantPageTest, DeletingTheOnlyConversationStartsAGreetingOne)
{
    AssistantIaTiravendPage* page = open();
    const QString first = activeUuid(page);
    deleteFromPanel(page, first, "Annuler");
    // Lets a deletion started in spite of "Annuler" take effect before the identifier is compared.
    testsupport::flushEvents();
    EXPECT_EQ(activeUuid(page), first);

    deleteFromPanel(page, first, "Supprimer");
    // Both conditions are needed: after the deletion there may be a moment with no active
    // conversation, and the empty identifier already differs from the first one.
    ASSERT_TRUE(waitUntil([&] { return activeUuid(page) != first && !activeUuid(page).isEmpty(); }));
    ASSERT_EQ(page->conversations().size(), 1u);
    EXPECT_EQ(contents(page), QStringList{AssistantTexts::greeting});
    // Exactly one request over the whole test also shows that the cancelled attempt sent none.
    EXPECT_EQ(office.requestsTo("DELETE", FakeAiRoutes::conversationPath(toStd(first))).size(), 1u);
}

// Deleting a conversation that is not shown still makes the newest one active.
TEST_F(AssistantPageTest, DeletingAnotherConversationActivatesTheNewest)
{
    const AiConversationLocal oldest = conversation();
    message(oldest, "Un");
    const AiConversationLocal middle = conversation();
    message(middle, "Deux");
    const AiConversationLocal newest = conversation();
    message(newest, "Trois");
    // The conversation on screen is then neither the deleted one nor the newest, so a switch to
    // the newest can only come from the deletion.
    store().rememberActiveConversation(toQt(oldest.conversationUuid));
    AssistantIaTiravendPage* page = open();
    ASSERT_EQ(activeUuid(page), toQt(oldest.conversationUuid));

    deleteFromPanel(page, toQt(middle.conversationUuid), "Supprimer");
    ASSERT_TRUE(waitUntil([&] { return page->conversations().size() == 2; }));
    EXPECT_EQ(activeUuid(page), toQt(newest.conversationUuid));
    EXPECT_EQ(contents(page), QStringList{"Trois"});
    // The choice must also reach the store, since the next opening starts from the remembered
    // conversation.
    EXPECT_EQ(store().activeConversationUuid(), toQt(newest.conversationUuid));
}

// The panel shows from 980 wide; narrower, "Historique" opens it in a sheet
// that closes once a chosen conversation is shown.
TEST_F(AssistantPageTest, PanelFromNineHundredEightyElseHistorySheet)
{
    const AiConversationLocal other = conversation();
    message(other, "Autre");
    AssistantIaTiravendPage* page = open();
    // The limit applies to the page's width, not the window's. Adding the difference between the
    // two to the wanted size gives a page of exactly 980, then 979.
    const int frame = window.width() - page->width();
    window.resize(980 + frame, 900);
    testsupport::flushEvents();
    ASSERT_EQ(page->width(), 980);
    EXPECT_TRUE(page->isPanelShown());
    window.resize(979 + frame, 900);
    testsupport::flushEvents();
    EXPECT_FALSE(page->isPanelShown());

    // Makes a new conversation the active one, so choosing the other one in the sheet causes a
    // change that can be seen.
    awaitTask(page->_newConversation());
    ASSERT_EQ(page->conversations().size(), 2u);
    ASSERT_NE(activeUuid(page), toQt(other.conversationUuid));
    page->findChild<QToolButton*>("historyButton")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<BottomSheet>() != nullptr; }));
    BottomSheet* sheet = testsupport::openDialogOf<BottomSheet>();
    QWidget* history = sheet->findChild<QWidget*>("historyPanel");
    ASSERT_NE(history, nullptr);
    // The cast drops the fraction, so the panel's height is the share of the window's height
    // rounded down.
    EXPECT_EQ(history->height(), static_cast<int>(window.height() * AssistantIaTiravendPage::kHistoryHeightShare));
    const QList<QWidget*> shown = entries(history);
    ASSERT_EQ(shown.size(), 2);
    const QString chosen = toQt(other.conversationUuid);
    for (QWidget* entry : shown) {
        if (entry->property("conversationUuid").toString() == chosen) {
            QTest::mouseClick(entry, Qt::LeftButton);
            // The click may close the sheet and take its entries along, so the loop must not touch
            // the rest of the list.
            break;
        }
    }
    // The sheet closes only after the chosen conversation is shown, so the checks below need no
    // further wait.
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<BottomSheet>() == nullptr; }));
    EXPECT_EQ(activeUuid(page), chosen);
    EXPECT_EQ(contents(page), QStringList{"Autre"});
}

// A guest never reaches the conversation endpoints, yet its questions are sent.
TEST_F(AssistantPageTest, GuestAsksWithoutConversationEndpoints)
{
    // Set before open(), because the first opening would otherwise create its greeting
    // conversation on the server.
    SessionManager::setGuest(true);
    AssistantIaTiravendPage* page = open();
    auto* sync = page->findChild<QToolButton*>("syncButton");
    sync->click();
    testsupport::flushEvents();
    // For a guest the click starts no refresh, so the button never has to come back from a
    // disabled state.
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_FALSE(page->isRefreshing());
    send(page, "Combien ?");
    // Creating and deleting are called directly, which covers the remaining ways to a conversation
    // endpoint besides opening and synchronising.
    awaitTask(page->_newConversation());
    awaitTask(page->_deleteConversation(*page->activeConversation()));
    EXPECT_EQ(conversationRequests(), 0u);
    EXPECT_EQ(office.requestsTo("POST", FakeAiRoutes::kAskPath).size(), 1u);
}

// "Synchroniser" brings the server's conversations and the shown messages.
TEST_F(AssistantPageTest, SynchroniserReadsTheServer)
{
    AssistantIaTiravendPage* page = open();
    // Added after the page has opened, so only the synchronisation can bring it in.
    routes.addConversation({{"conversation_uuid", "srv-1"}, {"title", "Du serveur"}, {"module", "tiravend"},
                            {"period", "all"}, {"status", "active"}, {"created_at", "2026-01-15T09:00:00.000Z"}});
    page->findChild<QToolButton*>("syncButton")->click();
    // Read straight after the click, with no events handled in between: the page must enter the
    // refreshing state within the click itself.
    EXPECT_TRUE(page->isRefreshing());
    EXPECT_FALSE(page->findChild<QToolButton*>("syncButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !page->isRefreshing(); }));
    // The local greeting conversation is kept beside the one from the server.
    ASSERT_EQ(page->conversations().size(), 2u);
    EXPECT_TRUE(page->findChild<QToolButton*>("syncButton")->isEnabled());
    EXPECT_FALSE(office.requestsTo("GET", FakeAiRoutes::messagesPath(toStd(activeUuid(page)))).empty());
}

// A reply with an account action opens the sheet with its meta title, and
// "Verifier mon compte" opens the account screen.
TEST_F(AssistantPageTest, AccountActionReplyOpensTheAccountScreen)
{
    // A plain widget stands in for the account screen, as only the navigation matters here; its
    // object name identifies it on top of the stack.
    RouteKeyRegistry::instance().registerScreen("account-status", [](const RouteKeyRegistry::ScreenArgs&) {
        auto* stub = new QWidget;
        stub->setObjectName("accountStub");
        return stub;
    });
    routes.setAskReply({{"success", true},
                        {"answer", "Verifiez votre e-mail pour continuer."},
                        {"meta", {{"action", "verify_email"}, {"title", "Compte a verifier"}}}});
    AssistantIaTiravendPage* page = open();
    send(page, "Mes ventes ?");
    auto* list = page->findChild<QListView*>("messageList");
    // The list has to be laid out before visualRect() can give the place of a bubble.
    testsupport::flushEvents();

    // The question is not tappable.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(page->messages().index(1)).center());
    // A sheet that opened late would go unnoticed if the check ran at once.
    testsupport::flushEvents();
    EXPECT_EQ(testsupport::openDialogOf<BottomSheet>(), nullptr);

    // Row 2 is the reply, after the greeting in row 0 and the question in row 1.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(page->messages().index(2)).center());
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<BottomSheet>() != nullptr; }));
    BottomSheet* sheet = testsupport::openDialogOf<BottomSheet>();
    EXPECT_EQ(sheet->findChild<QLabel*>("accessSheetTitle")->text(), "Compte a verifier");
    EXPECT_EQ(sheet->findChild<QLabel*>("accessSheetText")->text(), "Verifiez votre e-mail pour continuer.");
    sheet->findChild<QPushButton*>("verifyAccountButton")->click();
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage()->objectName() == "accountStub"; }));
    EXPECT_EQ(window.navigator()->routeNames().last(), "account-status");
}

// Only assistant messages with one of the three account actions are tappable.
TEST(AssistantMessageModelTest, TappableMessages)
{
    struct Case {
        std::string role;
        Json meta;
        bool tappable;
    };
    // Each refused case breaks one condition: a valid action under the role "user", an unknown
    // action, an action that is a boolean, and no action at all. The boolean also checks that a
    // value of the wrong type is turned down without an exception.
    const std::vector<Case> cases = {
        {"assistant", {{"action", "verify_email"}}, true},
        {"assistant", {{"action", "reconnect_core"}, {"title", "T"}}, true},
        {"assistant", {{"action", "create_or_login"}}, true},
        {"user", {{"action", "reconnect_core"}}, false},
        {"assistant", {{"action", "retry"}}, false},
        {"assistant", {{"action", true}}, false},
        {"assistant", Json::object(), false},
    };
    for (const Case& c : cases) {
        AiMessageLocal message;
        message.role = c.role;
        message.meta = c.meta;
        EXPECT_EQ(AssistantMessageModel::isTappable(message), c.tappable) << c.role << " " << c.meta.dump();
    }
}

// Server text is laid out as written: markup takes the room of its tags.
TEST(AssistantMessageModelTest, AnswersArePlainText)
{
    AssistantMessageModel model;
    AiMessageLocal marked;
    marked.content = "<b>Ventes du jour en hausse</b>";
    AiMessageLocal plain;
    plain.content = "Ventes du jour en hausse";
    // Both messages carry the same visible words, so the tags alone can make their bubbles differ.
    model.setMessages({marked, plain});
    EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString(), "<b>Ventes du jour en hausse</b>");
    QListView view;
    view.resize(900, 600);
    view.setModel(&model);
    // No view paints here, so the option is filled by hand; initFrom() takes over the view's font,
    // which the width comparison below depends on.
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.rect = QRect(0, 0, 900, 40);
    const QRect markedBubble = AssistantBubbleDelegate::bubbleRect(option, model.index(0), 900);
    const QRect plainBubble = AssistantBubbleDelegate::bubbleRect(option, model.index(1), 900);
    // Read as markup, the first text would be about as wide as the second. Laid out as written it
    // also has the seven characters of its tags, and asking for only half their width leaves room
    // for rounding and kerning.
    EXPECT_GT(markedBubble.width(), plainBubble.width() + QFontMetrics(option.font).horizontalAdvance("<b></b>") / 2);
    // Raising the width from 900 to 3000 checks that the bubble stops at its maximum and does not
    // grow with the space.
    EXPECT_LE(AssistantBubbleDelegate::bubbleRect(option, model.index(0), 3000).width(),
              AssistantBubbleDelegate::kMaxWidth);
}

// A store that fails while opening ends on an empty list with an error card
// and a retry; one that fails during a question ends the sending state.
TEST_F(AssistantPageTest, StoreFailuresShowAnErrorCard)
{
    // Makes every insert into sync_queue abort. A TEMP trigger exists only on the connection that
    // created it, so it works as long as the store writes through the same one.
    exec("CREATE TEMP TRIGGER fail_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'forced'); END");
    AssistantIaTiravendPage* page = open();
    EXPECT_FALSE(page->isLoading());
    EXPECT_TRUE(page->conversations().empty());
    EXPECT_EQ(page->messages().rowCount(), 0);
    auto* card = page->findChild<QWidget*>("assistantErrorCard");
    EXPECT_FALSE(card->isHidden());
    auto* retry = page->findChild<QPushButton*>("assistantRetryButton");
    EXPECT_FALSE(retry->isHidden());
    EXPECT_FALSE(testsupport::loggedEventsNamed("AI_CHAT_OPEN_FAILED").empty());

    // Removed before the retry, so that the same opening can now run through.
    exec("DROP TRIGGER fail_queue");
    // A fresh spy, because the signal of the failed opening was already counted inside open().
    QSignalSpy booted(page, &AssistantIaTiravendPage::booted);
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return booted.count() > 0; }));
    EXPECT_TRUE(card->isHidden());
    EXPECT_EQ(contents(page), QStringList{AssistantTexts::greeting});

    exec("CREATE TEMP TRIGGER fail_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'forced'); END");
    // send() waits for askFinished, so this also requires the signal to come when the question
    // fails.
    send(page, "Combien ?");
    EXPECT_FALSE(page->isSending());
    EXPECT_TRUE(page->findChild<QToolButton*>("sendButton")->isEnabled());
    EXPECT_FALSE(card->isHidden());
    // The retry belongs to a failed opening; after a failed question the card appears without it.
    EXPECT_TRUE(retry->isHidden());
    // The question could not be stored, so it must not reach the server either.
    EXPECT_TRUE(office.requestsTo("POST", FakeAiRoutes::kAskPath).empty());
}

// Adds nothing to the fixture, but its separate suite name lets a test filter run or skip the
// pictures on their own.
class AssistantShots : public AssistantPageTest {};

// The chat with its panel at 1280 and 900 wide, and the history sheet: each
// paints, cuts no text and shows its panel (pictures into
// $TIRAVEND_SHOTS_DIR when set).
TEST_F(AssistantShots, GrabChat)
{
    const AiConversationLocal other = conversation("today");
    message(other, "Rapport du jour pret.");
    const AiConversationLocal older = conversation("all");
    message(older, "Bonjour, je suis Surabel IA.");
    // Long enough to wrap over several lines, which shows whether the bubble's height follows its
    // text.
    routes.setAskReply({{"success", true},
                        {"answer", "Vos ventes du mois atteignent 1 250 000 FC, en hausse de 12 % sur le mois dernier. "
                                   "Les trois produits les plus vendus sont le riz 25 kg, l'huile 5 L et le sucre 1 kg. "
                                   "Pensez a reapprovisionner le sucre : il reste 4 unites."},
                        {"meta", Json::object()}});
    AssistantIaTiravendPage* page = open();
    m_clock.advance(std::chrono::seconds(5));
    send(page, "Analyse mes ventes du mois et donne-moi les produits a suivre.");
    // The second reply carries an account action, so the picture holds a tappable bubble next to
    // an ordinary one.
    routes.setAskReply({{"success", true},
                        {"answer", "Votre compte doit etre verifie pour lire les donnees synchronisees."},
                        {"meta", {{"action", "verify_email"}, {"title", "Compte a verifier"}}}});
    m_clock.advance(std::chrono::seconds(5));
    send(page, "Et le stock ?");
    // Stays unsent, so that the composer is pictured with a draft in it.
    page->findChild<QPlainTextEdit*>("composerField")->setPlainText("Quelles depenses");
    // The condition never becomes true, so this just keeps events running for half a second before
    // the picture; the result is ignored on purpose.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(500));
    testsupport::checkShot(window, "assistant_chat_1280", {"Surabel IA", "Conversations IA", "Rapport du jour"});

    window.resize(900, 900);
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // "Conversations IA" is not expected here: at 900 the page is below the 980 needed for the
    // side panel, and the history is reached through the button instead.
    testsupport::checkShot(window, "assistant_chat_900", {"Surabel IA", "Rapport du jour"});
    page->findChild<QToolButton*>("historyButton")->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<BottomSheet>() != nullptr; }));
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    BottomSheet* sheet = testsupport::openDialogOf<BottomSheet>();
    // The sheet is pictured by itself, after another short wait, and not as part of the window.
    testsupport::checkShot(*sheet, "assistant_history_900");
}

} // namespace
