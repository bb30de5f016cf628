/*
 * Checks the cash movements page from its pure helpers up to whole user sessions. The helper tests
 * call the register lookup, the sums and the amount reader directly; the others open the page in a
 * real window over the services and the test database, offline. Rows put in the database feed the
 * first display, then the refresh runs through Sources, whose functions a test may swap for ones
 * that wait at a gate, throw or give scripted answers. Since loads and dialogs run as detached
 * tasks, a test starts an action, waits for a visible condition and only then checks; a gate must
 * be closed before the action it is meant to hold.
 */
#include "pages/cash/mouvements_caisse_page.h"

#include "core/utils/async_task.h"
#include "core/utils/money.h"
#include "services/business_service_fixture.h"
#include "services/caisse_service.h"
#include "services/mouvement_caisse_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/open_dialog.h"
#include "support/task_gate.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/empty_state_card.h"
#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"
#include "widgets/list_screen_body.h"
#include "widgets/metric_chip.h"
#include "widgets/sync_badge.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

using testsupport::flushEvents;
using testsupport::openDialogOf;
using testsupport::waitUntil;

namespace {

// The register can be named by uuid, by server id, by both or by neither, which is what the lookup
// tests vary. The date is the same for all.
MouvementCaisse mouvement(std::string type, std::string montant, std::optional<std::string> caisseUuid,
                          std::optional<std::int64_t> caisseId = std::nullopt)
{
    MouvementCaisse m;
    m.type = std::move(type);
    m.montant = std::move(montant);
    m.caisseUuid = std::move(caisseUuid);
    m.caisseId = caisseId;
    m.dateMouvement = "2026-03-01";
    return m;
}

// Without a uuid the register can be found by its id alone, and with id 0 as well it cannot be
// found at all.
Caisse filterCaisse(std::int64_t id, std::string nom, std::optional<std::string> uuid)
{
    Caisse c;
    c.id = id;
    c.nom = std::move(nom);
    c.caisseUuid = std::move(uuid);
    c.active = true;
    return c;
}

// Gives each test a shown window with a home page and an offline device. Rows are written straight
// to the local tables, so a test decides what the page knows before it opens.
class MouvementsPageTest : public BusinessServiceTest {
public:
    // The base set-up comes first, as it prepares what the services work on. The navigator key
    // must be set for toasts to find this window's overlay.
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
        window.navigator()->setHome(new QWidget);
        setOffline();
    }

    // The uuid serves as the row's id and is repeated in the payload beside the server id, so a
    // movement can name the register by either one.
    static void putRegister(const std::string& uuid, std::int64_t id, const std::string& nom)
    {
        const Json payload = {{"id", id}, {"caisse_uuid", uuid}, {"nom", nom}, {"code", "C" + std::to_string(id)},
                              {"active", true}};
        putRow({uuid, "caisses", payload.dump(), "synced", uuid, std::to_string(id)});
    }
    // The payload is taken by value, so adding the uuid leaves the caller's object alone; a uuid
    // already in it would be overwritten.
    static void putMovement(const std::string& uuid, Json payload)
    {
        payload["mouvement_uuid"] = uuid;
        putRow({uuid, "caisse_movements", payload.dump(), "synced", uuid});
    }

    MouvementsCaissePage::Sources realSources() { return MouvementsCaissePage::Sources::of(caisseService, mouvementService); }

    // The real services, with the server's lists held at the gate.
    MouvementsCaissePage::Sources gatedSources()
    {
        MouvementsCaissePage::Sources s = realSources();
        // The real fetcher is copied out before its slot is replaced, otherwise the new function
        // would end up calling itself. The registers' fetcher is left as it is, so only the
        // movements wait.
        auto mouvements = s.mouvements;
        s.mouvements = [this, mouvements]() -> QCoro::Task<std::vector<MouvementCaisse>> {
            // Counted before the gate: remoteLoads == 1 tells a test that the refresh has begun
            // and, with the gate closed, that it is still held.
            ++remoteLoads;
            co_await gate.pass();
            co_return co_await mouvements();
        };
        return s;
    }

    // The push is detached because its task lasts as long as the page is on the stack. The
    // returned pointer is for looking at the page, which the navigator now shows.
    MouvementsCaissePage* open(MouvementsCaissePage::Sources sources)
    {
        auto* page = new MouvementsCaissePage(std::move(sources));
        launchDetached(window.navigator()->push(page, QStringLiteral("mouvements-caisse")));
        flushEvents();
        return page;
    }
    // Both flags matter: loading is the state with nothing to show, refreshing the one behind
    // content already on screen. It can also be true before a new load has begun, so waits often
    // add a second condition.
    static bool settled(MouvementsCaissePage* page) { return !page->isLoading() && !page->isRefreshing(); }

    static CardListModel* cards(MouvementsCaissePage* page) { return page->body()->grid()->cards(); }
    // The chip is looked up by object name and used unchecked, so the name must exist on the page.
    static QString chip(MouvementsCaissePage* page, const char* name)
    {
        return page->findChild<MetricChip*>(QLatin1String(name))->text();
    }
    // Asks whether the badge is shown relative to the page, which does not depend on the window
    // itself being visible.
    static bool badgeShown(MouvementsCaissePage* page) { return page->findChild<SyncBadge*>()->isVisibleTo(page); }
    QStringList toasts()
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            // The object name is what makes the cast below valid, as the overlay can hold other
            // kinds of entries.
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }
    // Looked up afresh at each call, so it turns null once the dialog is closed. The three helpers
    // below use it unchecked and need an open dialog.
    static MouvementDialog* dialog() { return openDialogOf<MouvementDialog>(); }
    static FormTextField* field(const char* name) { return dialog()->findChild<FormTextField*>(QLatin1String(name)); }
    static FormTextArea* area(const char* name) { return dialog()->findChild<FormTextArea*>(QLatin1String(name)); }
    static QComboBox* choice(const char* name) { return dialog()->findChild<QComboBox*>(QLatin1String(name)); }

    CaisseService caisseService;
    MouvementCaisseService mouvementService;
    testsupport::TaskGate gate;
    int remoteLoads = 0;
    // Declared last and so destroyed first: the window goes while the gate and the services its
    // pages may use still exist.
    MainWindow window;
};

} // namespace

// A register is found by uuid (case and blanks ignored) or by a server id
// above 0, the first of the list winning; anything else reads "Caisse".
TEST(MouvementsCaisseNamesTest, RegisterLabel)
{
    // The first and third registers share a uuid but for its case, the second has an id only, and
    // the last is a local one with id 0 that a movement with id 0 must not match.
    const std::vector<Caisse> caisses = {filterCaisse(1, "A", "u-1"), filterCaisse(2, "B", std::nullopt), filterCaisse(3, "C", "U-1"),
                                         filterCaisse(0, "Locale", std::nullopt)};
    const MouvementsCaissePage::CaisseNames names(caisses);
    struct Case {
        const char* rule;
        MouvementCaisse movement;
        const char* expected;
    };
    // In the fourth case the uuid points to A and id 3 to C; A comes first in the list and wins.
    // In the third case the uuid fails, and id 2 still finds B.
    const Case cases[] = {
        {"uuid, other case and blanks", mouvement("ENTREE", "1", " U-1 "), "A"},
        {"id only", mouvement("ENTREE", "1", std::nullopt, 2), "B"},
        {"unknown uuid, known id", mouvement("ENTREE", "1", "zz", 2), "B"},
        {"first register of either match", mouvement("ENTREE", "1", "u-1", 3), "A"},
        {"id 0 names nothing", mouvement("ENTREE", "1", std::nullopt, 0), "Caisse"},
        {"unknown uuid", mouvement("ENTREE", "1", "zz"), "Caisse"},
        {"blank uuid", mouvement("ENTREE", "1", "  "), "Caisse"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names.labelOf(c.movement), c.expected) << c.rule;
}

// Exits are SORTIE, DECAISSEMENT_DEPENSE and FERMETURE in any case; every
// other type counts as an entry, whatever its sign; unreadable amounts count 0.
TEST(MouvementsCaisseNamesTest, Sums)
{
    // Entries: 1000 - 5 + 0 + 300.25 = 1295.25, where "abc" gives the 0 and the adjustment keeps
    // its minus. Exits: 200 + 12.5 + 50 = 262.50, with the lower-case type and the decimal comma
    // both understood.
    const std::vector<MouvementCaisse> list = {
        mouvement("ENTREE", "1000", {}),       mouvement("fermeture", "200", {}), mouvement("SORTIE", "12,5", {}),
        mouvement("DECAISSEMENT_DEPENSE", "50", {}), mouvement("AJUSTEMENT", "-5", {}), mouvement("OUVERTURE", "abc", {}),
        mouvement("ENCAISSEMENT_VENTE", "300.25", {}),
    };
    const MouvementsCaissePage::Sums sums = MouvementsCaissePage::sums(list);
    EXPECT_EQ(sums.entrees, "1295.25");
    EXPECT_EQ(sums.sorties, "262.50");
    // "nan" is read as a number by common parsers, and a single NaN would turn a whole total into
    // NaN, so it has to count as 0.
    EXPECT_EQ(MouvementsCaissePage::amount(mouvement("ENTREE", "nan", {})), 0.0);
}

// The screen reads amounts as the money helper does, its quick path included.
TEST(MouvementsCaisseNamesTest, AmountsReadAsTheMoneyHelper)
{
    // The expected value comes from Money::parse itself, with 0 for a text it refuses, so this
    // pins agreement between the two readers and not particular results. The comparison is exact:
    // a reader that rounds differently on "0.29" or "0.125" fails.
    const char* texts[] = {"12,5", "12.50", "-5", "+3", "5.", ".5", "0.29", "0,07", "1.234,5", "abc", "", " 7 ",
                           "1e3", "0.125", "-0.005", "99999999999.99", "12345678901234", "--1", "1..2"};
    for (const char* text : texts)
        EXPECT_EQ(MouvementsCaissePage::amount(mouvement("ENTREE", text, {})),
                  Money::parse(text).value_or(Money()).toDouble())
            << text;
}

// The device's movements show at once with "Synchronisation..." until the
// refresh ends; cards carry the title, "register  date" (as the other lists
// show dates, never the raw stamp) and the signed amount.
TEST_F(MouvementsPageTest, LocalMovementsFirstThenRefresh)
{
    // The three movements name their register in three ways: by uuid, by server id 3, and by a
    // uuid nobody has.
    putRegister("c-1", 3, "Principale");
    putMovement("m-1", {{"type", "ENTREE"}, {"montant", "1500"}, {"libelle", "Vente comptoir"}, {"caisse_uuid", "c-1"},
                        {"date_mouvement", "2026-03-02T10:00:00"}});
    putMovement("m-2", {{"type", "FERMETURE"}, {"montant", "200"}, {"motif", " Cloture "}, {"caisse_id", 3},
                        {"date_mouvement", "2026-03-01"}});
    putMovement("m-3", {{"type", "DECAISSEMENT_DEPENSE"}, {"montant", "50"}, {"caisse_uuid", "inconnue"},
                        {"observation", "Carburant"}, {"date_mouvement", "2026-02-28"}});
    // Closed before the page opens, so the refresh cannot end before the first display has been
    // checked.
    gate.close();
    MouvementsCaissePage* page = open(gatedSources());
    ASSERT_TRUE(waitUntil([&] { return remoteLoads == 1; }));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::cards);
    EXPECT_TRUE(badgeShown(page));
    EXPECT_FALSE(page->findChild<AppButton*>(QStringLiteral("refreshButton"))->isEnabled());
    ASSERT_EQ(cards(page)->rowCount(), 3);

    struct Expected {
        const char* title;
        const char* subtitle;
        const char* value;
        bool exit;
    };
    // The title is the label, else the trimmed reason, else the type with its underscore as a
    // space. The time appears only where the stamp has one: "2026-03-02T10:00:00" becomes
    // "02/03/2026 10:00", "2026-03-01" just "01/03/2026".
    const Expected expected[] = {
        {"Vente comptoir", "Principale  02/03/2026 10:00", "+1 500 FC", false},
        {"Cloture", "Principale  01/03/2026", "-200 FC", true},
        {"DECAISSEMENT DEPENSE", "Caisse  28/02/2026", "-50 FC", true},
    };
    for (int row = 0; row < 3; ++row) {
        const CardData& card = cards(page)->card(row);
        EXPECT_EQ(card.title, expected[row].title);
        EXPECT_EQ(card.subtitle, expected[row].subtitle);
        EXPECT_EQ(card.value, expected[row].value);
        EXPECT_EQ(card.icon, expected[row].exit ? LineIcon::arrowDown : LineIcon::arrowUp);
    }
    // The observation does not serve as a title, even when label and reason are missing; it
    // becomes a chip on the card.
    EXPECT_EQ(cards(page)->card(2).chips, QStringList{"Carburant"});
    EXPECT_EQ(chip(page, "entreesChip"), "Entrees : 1 500 FC");
    // 200 of the closing plus 50 of the expense; both types count as exits.
    EXPECT_EQ(chip(page, "sortiesChip"), "Sorties : 250 FC");

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    EXPECT_FALSE(badgeShown(page));
    // The device is offline, so the refresh has to end with the local rows still there rather than
    // with an empty list.
    EXPECT_EQ(cards(page)->rowCount(), 3);
}

// Nothing on the device: the loader until the refresh ends; a failed refresh
// shows the error with "Reessayer", which loads again.
TEST_F(MouvementsPageTest, NoDataLoaderThenFailureAndRetry)
{
    MouvementsCaissePage::Sources sources = realSources();
    bool fail = true;
    // Only the registers' fetch fails, which is enough for the whole load to end in error. The
    // flag is captured by reference so that the retry sees its new value.
    sources.caisses = [this, &fail]() -> QCoro::Task<std::vector<Caisse>> {
        co_await gate.pass();
        if (fail)
            throw std::runtime_error("NETWORK_DOWN");
        co_return std::vector<Caisse>{};
    };
    gate.close();
    MouvementsCaissePage* page = open(sources);
    flushEvents();
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::loading);
    EXPECT_FALSE(badgeShown(page));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    EmptyStateCard* card = page->body()->messageCard();
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::error);
    EXPECT_EQ(card->message(), MouvementsCaissePage::kLoadError);
    EXPECT_EQ(card->actionButton()->text(), "Reessayer");

    fail = false;
    card->actionButton()->click();
    // The page was already settled before the click, so the wait also asks for the error to be
    // gone.
    ASSERT_TRUE(waitUntil([&] { return settled(page) && !page->error(); }));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(card->message(), MouvementsCaissePage::kEmpty);
    // The same card carries the error and the empty text, so its retry button must be hidden again
    // when there is nothing to retry.
    EXPECT_FALSE(card->actionButton()->isVisibleTo(card));
}

// Registers on the device and no movement: the empty text during the refresh, without the chip.
TEST_F(MouvementsPageTest, RegistersWithoutMovements)
{
    putRegister("c-1", 3, "Principale");
    gate.close();
    MouvementsCaissePage* page = open(gatedSources());
    // Waiting for the held fetch makes sure the checks below look at the page during the refresh
    // and not before it.
    ASSERT_TRUE(waitUntil([&] { return remoteLoads == 1; }));
    EXPECT_TRUE(page->isRefreshing());
    // One known register is enough to leave the loader, even though there is no movement to show.
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(page->body()->messageCard()->message(), MouvementsCaissePage::kEmpty);
    EXPECT_FALSE(badgeShown(page));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
}

// The fetched lists replace the shown ones even when empty; a failed refresh over movements keeps them, silently.
TEST_F(MouvementsPageTest, RefreshReplacesEvenWithNothing)
{
    // One answer is used up by each successful load: first a single movement, then none. A failed
    // load throws before taking one, so the empty list is still there for the last refresh.
    std::vector<std::vector<MouvementCaisse>> answers = {{mouvement("ENTREE", "10", "c-1")}, {}};
    bool fail = false;
    MouvementsCaissePage::Sources sources = realSources();
    sources.caisses = []() -> QCoro::Task<std::vector<Caisse>> { co_return std::vector<Caisse>{filterCaisse(1, "P", "c-1")}; };
    sources.mouvements = [&]() -> QCoro::Task<std::vector<MouvementCaisse>> {
        if (fail)
            throw std::runtime_error("NETWORK_DOWN");
        // Copied before the erase, which destroys the element that front() refers to.
        std::vector<MouvementCaisse> next = answers.front();
        answers.erase(answers.begin());
        co_return next;
    };
    MouvementsCaissePage* page = open(sources);
    // The row count is needed as well, since settled() may hold before the first load has started.
    ASSERT_TRUE(waitUntil([&] { return settled(page) && cards(page)->rowCount() == 1; }));

    fail = true;
    launchDetached(page->load());
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    EXPECT_EQ(cards(page)->rowCount(), 1);
    EXPECT_FALSE(page->error());

    fail = false;
    QTest::keyClick(page, Qt::Key_F5);
    // An empty answers list proves that F5 really fetched again and that the page did not simply
    // stay settled.
    ASSERT_TRUE(waitUntil([&] { return settled(page) && answers.empty(); }));
    EXPECT_EQ(page->body()->state(), ListScreenBody::State::empty);
    EXPECT_EQ(chip(page, "entreesChip"), "Entrees : 0 FC");
}

// Before any register is known: the snack bar for 4 s and no dialog.
TEST_F(MouvementsPageTest, NoRegisterNoDialog)
{
    // The database has no register and the device is offline, so the load ends without one to
    // offer in a dialog.
    MouvementsCaissePage* page = open(realSources());
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    page->findChild<AppButton*>(QStringLiteral("createButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{MouvementsCaissePage::kNoCaisse});
    EXPECT_EQ(dialog(), nullptr);
}

// Amount and reason checks on save: nothing is stored on refusal and the
// fields keep their text; an adjustment may lower the balance.
TEST_F(MouvementsPageTest, DialogChecks)
{
    // Without a register, asking for the dialog would only bring up the snack bar.
    putRegister("c-1", 3, "Principale");
    MouvementsCaissePage* page = open(realSources());
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    launchDetached(page->openCreateDialog());
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; }));
    QStringList labels;
    for (int i = 0; i < choice("typeChoice")->count(); ++i)
        labels << choice("typeChoice")->itemText(i);
    // ENCAISSEMENT_VENTE is missing from the choices: the page can display such a movement, but it
    // cannot be entered by hand here.
    EXPECT_EQ(labels, (QStringList{"Entree", "Sortie", "Ouverture", "Fermeture", "Ajustement", "Decaissement depense"}));

    struct Case {
        const char* type;
        const char* amount;
        const char* motif;
        const char* amountMessage;
        const char* motifMessage;
    };
    // The first case leaves both fields blank to get both messages at once; the others give a
    // reason, so the amount alone is refused. A negative amount is refused for an entry and an
    // exit, zero even for an adjustment.
    const Case refused[] = {
        {"Entree", "  ", "  ", "Montant obligatoire", "Motif obligatoire"},
        {"Entree", "abc", "Fond", "Montant invalide", ""},
        {"Entree", "nan", "Fond", "Montant invalide", ""},
        {"Entree", "0", "Fond", "Montant invalide", ""},
        {"Entree", "-5", "Fond", "Montant invalide", ""},
        {"Sortie", "-5", "Fond", "Montant invalide", ""},
        {"Ajustement", "0,00", "Fond", "Montant invalide", ""},
    };
    for (const Case& c : refused) {
        choice("typeChoice")->setCurrentText(c.type);
        field("montantField")->setText(c.amount);
        area("motifField")->setText(c.motif);
        dialog()->saveButton()->click();
        flushEvents();
        EXPECT_EQ(field("montantField")->errorText(), c.amountMessage) << c.amount;
        EXPECT_EQ(area("motifField")->errorText(), c.motifMessage) << c.amount;
        EXPECT_EQ(field("montantField")->text(), c.amount);
    }
    EXPECT_EQ(countWhere("local_entities", "resource", "caisse_movements"), 0);

    // The reason "Fond" is still in its field from the last refused case, so the type and the
    // amount are all that is needed to save.
    choice("typeChoice")->setCurrentText("Ajustement");
    field("montantField")->setText("-5");
    dialog()->saveButton()->click();
    ASSERT_TRUE(waitUntil([] { return dialog() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return settled(page) && cards(page)->rowCount() == 1; }));
    EXPECT_EQ(cards(page)->card(0).value, "-5 FC");
    // An adjustment counts as an entry whatever its sign, so the entries total itself falls to -5.
    EXPECT_EQ(chip(page, "entreesChip"), "Entrees : -5 FC");
}

// "12,50" is stored "12.50" with its queue entry, and the reloaded list shows "+12.50 FC".
TEST_F(MouvementsPageTest, SavedMovementIsStoredAndShown)
{
    putRegister("c-1", 3, "Principale");
    // A second register, chosen below, shows that the choice is stored and not just the first of
    // the list.
    putRegister("c-2", 4, "Annexe");
    MouvementsCaissePage* page = open(realSources());
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    launchDetached(page->openCreateDialog());
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; }));
    choice("caisseChoice")->setCurrentText("Annexe");
    choice("typeChoice")->setCurrentText("Decaissement depense");
    field("referenceField")->setText(" R-1 ");
    field("montantField")->setText(" 12,50 ");
    area("motifField")->setText(" Carburant ");
    dialog()->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return settled(page) && cards(page)->rowCount() == 1; }));
    EXPECT_EQ(dialog(), nullptr);

    // The id is made on saving and not known to the test, so it is read back before the payload
    // can be fetched.
    const std::vector<std::string> ids = texts("SELECT id FROM local_entities WHERE resource = 'caisse_movements'");
    ASSERT_EQ(ids.size(), 1u);
    const Json payload = Json::parse(storedRow(ids[0]).at("payload").get<std::string>());
    // Blanks are trimmed and the comma becomes a point: " 12,50 " is stored as "12.50".
    EXPECT_EQ(payload.at("montant"), "12.50");
    EXPECT_EQ(payload.at("type"), "DECAISSEMENT_DEPENSE");
    // The register is stored under both its uuid and its server id, and the type as its code
    // rather than as the label chosen in the list.
    EXPECT_EQ(payload.at("caisse_uuid"), "c-2");
    EXPECT_EQ(payload.at("caisse_id"), 4);
    EXPECT_EQ(payload.at("reference"), "R-1");
    EXPECT_EQ(payload.at("motif"), "Carburant");
    EXPECT_EQ(countWhere("sync_queue", "type", "cash_movement"), 1);
    // The amount is stored without a sign; the minus comes from the type, which is an exit.
    EXPECT_EQ(cards(page)->card(0).value, "-12.50 FC");
    // Eight characters cover "Annexe" and the two spaces; the date after them is left out of the
    // check.
    EXPECT_EQ(cards(page)->card(0).subtitle.left(8), "Annexe  ");
}

// While saving both buttons are disabled and Escape does nothing; a failure
// re-enables them, keeps the fields and shows "Erreur: " with the error's text.
TEST_F(MouvementsPageTest, SavingLocksTheDialogAndFailureKeepsIt)
{
    MouvementsCaissePage::Sources sources = realSources();
    sources.caisses = []() -> QCoro::Task<std::vector<Caisse>> { co_return std::vector<Caisse>{filterCaisse(1, "P", "c-1")}; };
    // Stands in for the real creation: it waits at the gate, which freezes the dialog while
    // saving, then throws.
    sources.create = [this](MouvementDialog::NewMouvement) -> QCoro::Task<MouvementCaisse> {
        co_await gate.pass();
        throw std::runtime_error("Caisse fermee");
    };
    MouvementsCaissePage* page = open(sources);
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    launchDetached(page->openCreateDialog());
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; }));
    field("montantField")->setText("10");
    area("motifField")->setText("Fond");
    // Closed only now, just before the save it has to hold; the page and the dialog were opened
    // with the gate open.
    gate.close();
    dialog()->saveButton()->click();
    flushEvents();
    EXPECT_TRUE(dialog()->isSaving());
    EXPECT_FALSE(dialog()->saveButton()->isEnabled());
    EXPECT_FALSE(dialog()->cancelButton()->isEnabled());
    QTest::keyClick(dialog(), Qt::Key_Escape);
    flushEvents();
    // Escape must leave the dialog in place, and the checks below would use a null pointer if it
    // had closed.
    ASSERT_NE(dialog(), nullptr);

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return !dialog()->isSaving(); }));
    EXPECT_TRUE(dialog()->saveButton()->isEnabled());
    EXPECT_EQ(field("montantField")->text(), "10");
    // The toast gets its own wait, as it need not be there at the moment the saving flag falls.
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{"Erreur: Caisse fermee"});
}

// Keyboard only: Tab through the fields, Enter saves; Escape dismisses without a reload.
TEST_F(MouvementsPageTest, KeyboardOnly)
{
    putRegister("c-1", 3, "Principale");
    MouvementsCaissePage* page = open(realSources());
    ASSERT_TRUE(waitUntil([&] { return settled(page); }));
    int loads = 0;
    // Connected after the first load has ended, so the counter sees only the loads caused by the
    // dialogs.
    QObject::connect(page, &MouvementsCaissePage::loadFinished, [&] { ++loads; });

    launchDetached(page->openCreateDialog());
    // The window must be active as well as open: without an active window there is no focus widget
    // to send the keys to.
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr && dialog()->isActiveWindow(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return dialog() == nullptr; }));
    flushEvents();
    EXPECT_EQ(loads, 0);

    launchDetached(page->openCreateDialog());
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr && dialog()->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), choice("caisseChoice"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // type
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // reference
    QTest::keyClicks(QApplication::focusWidget(), "R-9");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // amount
    QTest::keyClicks(QApplication::focusWidget(), "25");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // label
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // reason
    QTest::keyClicks(QApplication::focusWidget(), "Fond de caisse");
    // The text area must hand Tab on to the next field; a tab kept in the text would show here.
    EXPECT_EQ(area("motifField")->text(), "Fond de caisse");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // observation
    // Enter is pressed in the last field, not on the save button, so the dialog itself has to take
    // it as a save.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Exactly one reload follows a save, where the dismissed dialog above caused none.
    ASSERT_TRUE(waitUntil([&] { return loads == 1 && cards(page)->rowCount() == 1; }));
    // The label was tabbed over and left blank, so the reason becomes the title.
    EXPECT_EQ(cards(page)->card(0).title, "Fond de caisse");
    EXPECT_EQ(cards(page)->card(0).value, "+25 FC");
}
