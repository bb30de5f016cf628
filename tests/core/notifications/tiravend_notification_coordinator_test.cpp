/*
 * Checks the text, category, route and desktop choice that a coordinator derives from sync and
 * assistant events. Each test awaits a coordinator call, then reads the newest stored record back
 * through the notification service and looks at what a recording notifier captured in place of the
 * real desktop. Both sides go through process-wide singletons, so the recorder has to be installed
 * before the first event. In-app records and desktop notifications draw their ids from one
 * sequence, and a failure on one side must not stop the other.
 */
#include "core/notifications/tiravend_notification_coordinator.h"

#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "support/await_task.h"
#include "support/recording_desktop_notifier.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

using testsupport::awaitTask;

// GoogleTest builds a new fixture object for each test, so the member initialiser below installs a
// new recorder before the test body runs, and its counts start from that test alone.
class CoordinatorTest : public ::testing::Test {
protected:

    TiravendNotificationCoordinator& coordinator() { return TiravendNotificationCoordinator::instance(); }
    Json all() { return awaitTask(NotificationService::instance().getAll()); }

    // The newest record after one synced item.
    Json synced(const QString& type, const Json& payload, const QString& uuid = QStringLiteral("uuid-1"))
    {
        // The task has to finish before the list is read; otherwise index 0 could still be the
        // previous record. The list is expected newest first.
        awaitTask(coordinator().syncItemSynced(uuid, type, payload));
        return all().at(0);
    }

    // This pointer only observes: tests read the captured notifications through it and set its
    // failure switch, but must not delete it.
    RecordingDesktopNotifier* m_notifier = RecordingDesktopNotifier::install(); // owned by the service
};

// The example sale: amount grouped, currency, reference, route, category, a desktop
// notification on the general channel, and two consecutive ids used.
TEST_F(CoordinatorTest, SyncedSaleWithAmountAndReference)
{
    // The amount arrives as a string and is still grouped by thousands: "15000" reads as "15 000".
    // With no currency in the payload, the text falls back to FC.
    const Json record = synced("sale", {{"total_ttc", "15000"}, {"numero", "F-0012"}});
    EXPECT_EQ(record["title"], "Vente synchronisee");
    EXPECT_EQ(record["body"], "La vente de 15 000 FC a ete envoyee au serveur (F-0012).");
    EXPECT_EQ(record["type"], "success");
    EXPECT_EQ(record["category"], "sync_sale");
    EXPECT_EQ(record["action_route"], "/pos");
    EXPECT_EQ(record["meta"], (Json{{"item_type", "sale"}, {"entity_uuid", "uuid-1"}}));
    // An id of 1 holds only when the stored notifications and their counter start empty for this
    // test.
    EXPECT_EQ(record["id"], 1);

    // An assertion rather than an expectation, because indexing an empty vector on the next lines
    // would be undefined behaviour.
    ASSERT_EQ(m_notifier->shown.size(), 1u);
    EXPECT_EQ(m_notifier->shown[0].id, 2);
    EXPECT_EQ(m_notifier->shown[0].title, "Vente synchronisee");
    EXPECT_EQ(m_notifier->shown[0].body, "La vente de 15 000 FC a ete envoyee au serveur (F-0012).");
    EXPECT_EQ(m_notifier->shown[0].channel.id, "tiravend_notifications");
    EXPECT_EQ(m_notifier->shown[0].channel.name, "Notifications TiraVend");

    // The in-app record took id 1 and the desktop notification id 2, so the next push must get 3.
    // A separate counter for the desktop would give 2 here.
    awaitTask(NotificationService::instance().push({.title = "Suivante", .body = "x", .type = "info"}));
    EXPECT_EQ(all()[0]["id"], 3);
}

// One row of the table below. Rows are filled by position and most fields are plain strings, so
// two swapped values still compile and only show up as a failed comparison.
struct SyncedCase {
    const char* rule;
    const char* type;
    Json payload;
    const char* title;
    const char* body;
    const char* category;
    const char* route;
    // True expects exactly one more desktop notification for the row, false expects none.
    bool desktop;
};

// Texts, categories, routes and desktop choice for each kind of synced item.
TEST_F(CoordinatorTest, SyncedItemTexts)
{
    // Amounts show the formatting rules: "2 500,5" loses its space, takes the comma as decimal
    // point and gets two decimals, giving "2 500.50", while 1500.0 gives "1 500". Both "cdf" and
    // "CDF/FC" print as FC, and "usd" is only upper-cased. A zero amount or quantity is left out
    // of the sentence, but a negative quantity stays, so "-1500" becomes "(-1 500)".
    const std::vector<SyncedCase> cases = {
        {"sale without amount or reference", "sales", {{"total_ttc", 0}}, "Vente synchronisee",
         "La vente a ete envoyee au serveur.", "sync_sale", "/pos", true},
        {"sale reference without amount", "facture", {{"reference", " R-7 "}}, "Vente synchronisee",
         "La vente R-7 a ete envoyee au serveur.", "sync_sale", "/pos", true},
        {"expense amount from data, comma decimal, cdf", "expense",
         {{"data", {{"montant", "2 500,5"}, {"devise", "cdf"}}}}, "Depense synchronisee",
         "La depense de 2 500.50 FC a ete envoyee.", "sync_depense", "/depenses", true},
        {"expense label without amount", "depenses", {{"payload", {{"libelle", "Transport"}}}}, "Depense synchronisee",
         "La depense - Transport a ete envoyee.", "sync_depense", "/depenses", true},
        {"whole amounts lose their decimals, foreign currency kept", "sale",
         {{"montant", 1500.0}, {"currency", "usd"}}, "Vente synchronisee",
         "La vente de 1 500 USD a ete envoyee au serveur.", "sync_sale", "/pos", true},
        {"millions and cents", "vente", {{"total", "1234567.5"}}, "Vente synchronisee",
         "La vente de 1 234 567.50 FC a ete envoyee au serveur.", "sync_sale", "/pos", true},
        {"the first amount decides even when it does not parse", "sale",
         {{"total_ttc", "abc"}, {"total", 999}}, "Vente synchronisee", "La vente a ete envoyee au serveur.",
         "sync_sale", "/pos", true},
        {"cash movement is a caisse movement", "cash_movement",
         {{"montant", 999}, {"libelle", "Depot"}, {"devise", "CDF/FC"}}, "Caisse synchronisee",
         "Le mouvement de caisse de 999 FC - Depot a ete envoye.", "sync_caisse_movement", "/caisse", false},
        {"unknown type", "payment", {{"montant", 10}}, "Donnee synchronisee",
         "Une operation TiraVend a ete envoyee au serveur.", "sync_payment", "/notifications", false},
        {"empty type", "  ", Json::object(), "Donnee synchronisee", "Une operation TiraVend a ete envoyee au serveur.",
         "sync_general", "/notifications", false},
        {"stock movement without quantity or product", "stock_movements", {{"quantite", 0}}, "Stock synchronise",
         "Le mouvement stock a ete envoye.", "sync_stock_movement", "/stock", false},
        {"stock movement with product and negative quantity", "stock", {{"produit_nom", "Riz"}, {"qty", "-1500"}},
         "Stock synchronise", "Le mouvement stock de Riz (-1 500) a ete envoye.", "sync_stock_movement", "/stock",
         false},
        {"product name quoted, cleaned", "produits", {{"nom", " Savon\n de  Marseille "}}, "Produit synchronise",
         "Le produit \"Savon de Marseille\" est maintenant a jour.", "sync_product", "/produits", false},
        {"client without name", "customer", {{"nom", nullptr}}, "Client synchronise",
         "Le client est maintenant a jour.", "sync_client", "/clients", false},
        {"expense category before expense", "depense_categories", {{"nom", "Loyer"}},
         "Categorie depense synchronisee", "La categorie \"Loyer\" est maintenant a jour.", "sync_depense_category",
         "/depenses", false},
        {"register", "caisses", {{"name", "Caisse 1"}}, "Caisse synchronisee",
         "La caisse \"Caisse 1\" est maintenant a jour.", "sync_caisse", "/caisse", false},
        {"assistant message", "ai_messages", Json::object(), "Message Surabel envoye",
         "Votre message Surabel a ete transmis. La reponse sera affichee dans la conversation.", "sync_ai_message",
         "/assistant-ia", true},
    };
    for (const SyncedCase& c : cases) {
        SCOPED_TRACE(c.rule);
        // All rows share one recorder, which keeps accumulating, so each row is judged by the
        // difference and not by the total.
        const auto shownBefore = m_notifier->shown.size();
        const Json record = synced(c.type, c.payload);
        EXPECT_EQ(record["title"], c.title);
        EXPECT_EQ(record["body"], c.body);
        EXPECT_EQ(record["category"], c.category);
        EXPECT_EQ(record["action_route"], c.route);
        EXPECT_EQ(m_notifier->shown.size(), shownBefore + (c.desktop ? 1 : 0));
    }
}

// An empty entity UUID is left out of meta.
TEST_F(CoordinatorTest, EmptyEntityUuidIsLeftOut)
{
    // Comparing the whole object matters: an entity_uuid key holding an empty string would also
    // fail.
    EXPECT_EQ(synced("client", Json::object(), "")["meta"], (Json{{"item_type", "client"}}));
}

// One remaining item reads in the singular (also 0), more in the plural; never on the desktop.
TEST_F(CoordinatorTest, PartialSyncSingularAndPlural)
{
    const char* singular = "Une operation reste en attente. TiraVend va la renvoyer automatiquement.";
    const char* plural = "Certaines operations restent en attente. TiraVend va les renvoyer automatiquement.";
    for (const auto& [remaining, body] : std::vector<std::pair<qint64, const char*>>{{1, singular}, {0, singular}, {2, plural}}) {
        awaitTask(coordinator().syncPartial(remaining));
        const Json record = all().at(0);
        EXPECT_EQ(record["title"], "Synchronisation partielle");
        EXPECT_EQ(record["body"], body);
        EXPECT_EQ(record["type"], "warning");
        EXPECT_EQ(record["category"], "sync_partial");
        EXPECT_EQ(record["action_route"], "/notifications");
        // The meta keeps the number as given, so 0 stays 0 even though its text speaks of one
        // operation.
        EXPECT_EQ(record["meta"], (Json{{"remaining", remaining}}));
    }
    EXPECT_TRUE(m_notifier->shown.empty());
}

// Assistant replies: the answer clipped to 120 in quotes, on the assistant channel.
TEST_F(CoordinatorTest, AssistantReplyAndQueuedQuestion)
{
    // 300 characters become 120 plus "..." inside the quotes, 125 in total, which stays under the
    // 180 limit for bodies tested further down.
    awaitTask(coordinator().aiReply("conv-1", QString(300, u'r')));
    Json record = all().at(0);
    EXPECT_EQ(record["title"], "Surabel a repondu");
    EXPECT_EQ(record["body"], toStd(u'"' + QString(120, u'r') + QStringLiteral("...\"")));
    EXPECT_EQ(record["category"], "ai_reply");
    EXPECT_EQ(record["action_route"], "/assistant-ia?conversation=conv-1");
    ASSERT_EQ(m_notifier->shown.size(), 1u);
    EXPECT_EQ(m_notifier->shown[0].channel.id, "tiravend_surabel");
    EXPECT_EQ(m_notifier->shown[0].channel.name, "Surabel");

    // An answer made only of whitespace counts as empty and gets a general sentence instead of a
    // pair of empty quotes.
    awaitTask(coordinator().aiReply("conv-1", "  \n "));
    EXPECT_EQ(all().at(0)["body"], "Votre reponse IA est disponible.");

    awaitTask(coordinator().aiQueued());
    record = all().at(0);
    EXPECT_EQ(record["title"], "Message Surabel en attente");
    EXPECT_EQ(record["body"], "Votre question est enregistree. Surabel repondra quand la connexion revient.");
    EXPECT_EQ(record["type"], "warning");
    EXPECT_EQ(record["category"], "ai_queued");
    EXPECT_EQ(record["action_route"], "/assistant-ia");
    // Two in total after three calls, so just one of the last two reached the desktop.
    EXPECT_EQ(m_notifier->shown.size(), 2u);
}

// Titles are cut at 80 and bodies at 180 characters, trimmed, followed by "..."; empty texts get defaults.
TEST_F(CoordinatorTest, TextsAreClippedAndDefaulted)
{
    // The title has 100 characters with a space as the 80th. Cutting at 80 leaves that space at
    // the end and trimming removes it, so 79 letters stand before the dots.
    const QString title = QString(79, u't') + u' ' + QString(20, u'u');
    awaitTask(coordinator().emitNotice({.title = title, .body = QString(200, u'b'), .type = "info"}, false));
    Json record = all().at(0);
    EXPECT_EQ(record["title"], toStd(QString(79, u't') + QStringLiteral("...")));
    EXPECT_EQ(record["body"], toStd(QString(180, u'b') + QStringLiteral("...")));

    // With no space at the cut, all 80 characters remain.
    awaitTask(coordinator().emitNotice({.title = QString(100, u'x'), .body = "b", .type = "info"}, false));
    EXPECT_EQ(all().at(0)["title"], toStd(QString(80, u'x') + QStringLiteral("...")));

    // A default fills in for one blank text as long as the other has content.
    awaitTask(coordinator().emitNotice({.title = " ", .body = "Seul le corps", .type = "info"}, false));
    EXPECT_EQ(all().at(0)["title"], "TiraVend");
    awaitTask(coordinator().emitNotice({.title = "Seul le titre", .body = "", .type = "info"}, false));
    EXPECT_EQ(all().at(0)["body"], "Nouvelle information disponible.");

    const auto count = all().size();
    // When both texts are blank, nothing is stored and nothing is shown, even though the desktop
    // is requested here. The empty recorder also confirms that the earlier calls, passing false,
    // stayed in-app.
    awaitTask(coordinator().emitNotice({.title = " \t", .body = "\n", .type = "info"}, true));
    EXPECT_EQ(all().size(), count);
    EXPECT_TRUE(m_notifier->shown.empty());
}

// A failed desktop notification leaves the in-app record and does not reach the caller.
TEST_F(CoordinatorTest, DesktopFailureKeepsTheInAppRecord)
{
    m_notifier->failShow = true;
    // A sale is used because it normally goes to the desktop, so the failing notifier is really
    // reached.
    EXPECT_NO_THROW(awaitTask(coordinator().syncItemSynced("u", "sale", {{"total", 5}})));
    ASSERT_EQ(all().size(), 1u);
    EXPECT_EQ(all()[0]["body"], "La vente de 5 FC a ete envoyee au serveur.");
}

// A failed in-app record still lets the desktop notification be attempted, and neither
// failure reaches the caller.
TEST_F(CoordinatorTest, InAppFailureStillAttemptsTheDesktop)
{
    // A folder where the preferences file should be makes every save fail.
    ASSERT_TRUE(QDir().mkpath(PreferencesStore::instance().filePath()));
    // A reply is one of the events that notify on the desktop; with an in-app-only event, the
    // count below would prove nothing.
    EXPECT_NO_THROW(awaitTask(coordinator().aiReply("c", "Bonjour")));
    // The desktop path ran (it initialised the platform), then failed to save the shared id.
    EXPECT_EQ(m_notifier->initializeCalls, 1);
}

} // namespace
