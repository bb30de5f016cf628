/*
 * Checks the expenses list at three levels. The rule tests call static functions of the page on
 * hand-built records; the page tests show a page fed from vectors held by the fixture; the server
 * tests run the real services on stored rows and scripted replies. Both page fixtures share a base
 * that owns the window and counts finished loads. An action goes from the card's button through a
 * confirmation, and a password for a validated expense, to the service, and the load count then
 * tells a reloaded list from a card updated in place.
 */
#include "pages/expenses/depenses_page.h"

#include "core/utils/async_task.h"
#include "pages/expenses/cancel_password_dialog.h"
#include "pages/expenses/depense_card.h"
#include "services/business_service_fixture.h"
#include "services/caisse_service.h"
#include "services/depense_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_business_replies.h"
#include "support/fake_record_replies.h"
#include "support/task_gate.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/empty_state_card.h"
#include "widgets/form_text_field.h"
#include "widgets/message_loader_service.h"
#include "widgets/metric_chip.h"
#include "widgets/responsive_row.h"
#include "widgets/search_field.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <stdexcept>

using testsupport::flushEvents;
using testsupport::waitUntil;
namespace fr = fakereplies;

namespace {

// The status stays at the default of Depense, which the page tests rely on being a draft. The
// shared default date makes records equal for sorting unless a test gives its own.
Depense depense(std::int64_t id, std::optional<std::string> uuid, std::string reference, std::string date = "2024-01-01")
{
    Depense d;
    d.id = id;
    d.depenseUuid = std::move(uuid);
    d.reference = std::move(reference);
    d.dateDepense = std::move(date);
    return d;
}

// Keeps the identity fixed so that label cases differ only in the two statuses. A sync status of
// nullopt and an empty one are separate cases.
Depense withStatus(std::string statut, std::optional<std::string> sync)
{
    Depense d = depense(1, "d-1", "R");
    d.statut = std::move(statut);
    d.syncStatus = std::move(sync);
    return d;
}

// Passing nullopt as uuid leaves the id as the only way to match the record, which the fallback
// cases need.
DepenseCategorie namedCategorie(std::int64_t id, std::optional<std::string> uuid, std::string nom)
{
    DepenseCategorie c;
    c.id = id;
    c.depenseCategorieUuid = std::move(uuid);
    c.nom = std::move(nom);
    c.active = true;
    return c;
}

Caisse namedCaisse(std::int64_t id, std::optional<std::string> uuid, std::string nom)
{
    Caisse c;
    c.id = id;
    c.caisseUuid = std::move(uuid);
    c.nom = std::move(nom);
    return c;
}

// Reduces a list to its references in order, so one comparison shows both which records survived
// and how they were sorted.
std::vector<std::string> depenseReferences(const std::vector<Depense>& list)
{
    std::vector<std::string> out;
    for (const Depense& d : list)
        out.push_back(d.reference);
    return out;
}

// A window with the root stack, the page pushed on it and the message helpers.
class ExpenseScreens {
public:
    // Done in the constructor, so the window is already shown when the SetUp of a derived fixture
    // runs.
    ExpenseScreens()
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
        window.navigator()->setHome(new QWidget);
    }

    // Connects before pushing so the first load is counted. A failed load emits loadFinished too,
    // which lets a test open the page on an error. Call it once per test, since the wait is for a
    // count of 1.
    DepensesPage* open(DepensesPage::Sources sources)
    {
        auto* page = new DepensesPage(std::move(sources));
        QObject::connect(page, &DepensesPage::loadFinished, [this] { ++loads; });
        launchDetached(window.navigator()->push(page, QStringLiteral("depenses")));
        EXPECT_TRUE(waitUntil([&] { return loads == 1; }));
        return page;
    }
    // Gives the text of the feedback card on display, or an empty string when there is none, so
    // tests can poll it without a null check.
    static QString card()
    {
        AppFeedbackOverlay* current = AppFeedbackService::instance().currentCard();
        return current != nullptr ? current->message() : QString();
    }
    // Reads the labels from the cards themselves, so the result reflects sorting, the current
    // search and the fallback title of an expense without reference.
    static QStringList cardReferences(DepensesPage* page)
    {
        QStringList out;
        for (QWidget* card : page->cards())
            out << card->findChild<QLabel*>(QStringLiteral("referenceLabel"))->text();
        return out;
    }
    // Fetch the card again for each check instead of keeping the pointer, because an action can
    // replace it. The row must exist; the cast is unchecked.
    static DepenseCard* cardAt(DepensesPage* page, int row) { return static_cast<DepenseCard*>(page->cards().at(row)); }
    static QString metric(DepensesPage* page, const char* name) { return page->findChild<MetricChip*>(QLatin1String(name))->text(); }

    // The services and the counter are declared before the window and so outlive it and the page
    // it holds.
    DepenseService depenseService;
    CaisseService caisseService;
    int loads = 0;
    MainWindow window;
};

class DepensesPageTest : public ::testing::Test, public ExpenseScreens {
protected:
    // The coroutines read the fixture's fields when they are called, so a change to list or
    // failLoads after opening takes effect at the next load. No action source is set here; tests
    // that validate or cancel fill in valider and annuler themselves.
    DepensesPage::Sources sources()
    {
        DepensesPage::Sources s;
        // Only the expense source can fail; categories and registers still load, so the error card
        // is shown for the list alone.
        s.depenses = [this]() -> QCoro::Task<std::vector<Depense>> {
            if (failLoads)
                throw std::runtime_error("NETWORK_DOWN");
            co_return list;
        };
        s.categories = [this]() -> QCoro::Task<std::vector<DepenseCategorie>> { co_return categories; };
        s.caisses = [this]() -> QCoro::Task<std::vector<Caisse>> { co_return caisses; };
        return s;
    }

    std::vector<Depense> list;
    std::vector<DepenseCategorie> categories;
    std::vector<Caisse> caisses;
    bool failLoads = false;
};

} // namespace

// One card per key (uuid in any case, else reference in any case, else id);
// a server copy wins over one the server does not know, whatever the order;
// newest date text first.
TEST(DepensesRulesTest, DedupeAndSort)
{
    struct Case {
        const char* rule;
        std::vector<Depense> input;
        std::vector<std::string> expected;
    };
    // "ABC" and " abc " give one key once trimmed and case-folded. The id then decides: 5 is a
    // server copy and beats 0 or -1, before or after it in the input. With ids 5 and 6 both are
    // server copies, so the first stays. A uuid of one blank counts as none, which leaves "dep-1"
    // and " DEP-1 " to match by reference.
    const std::vector<Case> cases = {
        {"uuid case, server copy after", {depense(0, "ABC", "local"), depense(5, " abc ", "server")}, {"server"}},
        {"uuid case, server copy before", {depense(5, "abc", "server"), depense(-1, "ABC", "local")}, {"server"}},
        {"two server copies: the first stays", {depense(5, "abc", "first"), depense(6, "ABC", "second")}, {"first"}},
        {"same reference without uuid", {depense(1, std::nullopt, "dep-1"), depense(2, " ", " DEP-1 ")}, {"dep-1"}},
        {"no uuid nor reference: the id", {depense(1, {}, ""), depense(1, {}, ""), depense(2, {}, "")}, {"", ""}},
        {"March before February",
         {depense(1, "a", "fev", "2024-02-28"), depense(2, "b", "mars", "2024-03-01")},
         {"mars", "fev"}},
    };
    // Where uuid and reference are both missing, ids 1, 1 and 2 leave two records, hence the two
    // empty references expected. In the date case "2024-03-01" sorts ahead of "2024-02-28"
    // although it comes second in the input.
    for (const Case& c : cases)
        EXPECT_EQ(depenseReferences(DepensesPage::dedupe(c.input)), c.expected) << c.rule;
}

// The status, lower-cased, with a two-blank suffix from the sync status;
// "Validee", highlighted, only for a synced validated expense.
TEST(DepensesRulesTest, StatusLabel)
{
    struct Case {
        const char* statut;
        std::optional<std::string> sync;
        const char* label;
        bool highlighted;
    };
    // The sync status is trimmed and case-folded, so " PROCESSING " reads like "pending".
    // "waiting_dependency" and "blocked" share one suffix, "failed" and "error" another. A
    // validated expense whose sync status is empty or absent stays a plain "validee", a synced
    // draft gets no suffix, and an unknown value such as "other" adds nothing.
    const Case cases[] = {
        {"BROUILLON", "pending", "brouillon  a envoyer", false},
        {"brouillon", " PROCESSING ", "brouillon  a envoyer", false},
        {"BROUILLON", "waiting_dependency", "brouillon  en attente", false},
        {"ANNULEE", "blocked", "annulee  en attente", false},
        {"VALIDEE", "failed", "validee  erreur sync", false},
        {"BROUILLON", "error", "brouillon  erreur sync", false},
        {"validee", "synced", "Validee", true},
        {"VALIDEE", "", "validee", false},
        {"VALIDEE", std::nullopt, "validee", false},
        {"BROUILLON", "synced", "brouillon", false},
        {"EN_REVUE", "other", "en_revue", false},
    };
    for (const Case& c : cases) {
        const Depense d = withStatus(c.statut, c.sync);
        // The placeholder only serves the failure message, where it tells an absent sync status
        // from an empty one.
        EXPECT_EQ(DepensesPage::statusLabel(d), c.label) << c.statut << " " << c.sync.value_or("<none>");
        EXPECT_EQ(DepensesPage::isHighlighted(d), c.highlighted) << c.statut;
    }
}

// Names from the loaded lists: category by uuid, else by id above 0; register
// by uuid, else by id for the display copy; the register chip reads only the uuid.
TEST(DepensesRulesTest, CategoryAndRegisterLabels)
{
    // In each list the second record has no uuid and can be found by its id alone.
    const std::vector<DepenseCategorie> categories = {namedCategorie(4, "cat-4", "Carburant"), namedCategorie(5, std::nullopt, "Loyer")};
    const std::vector<Caisse> caisses = {namedCaisse(3, "c-1", "Principale"), namedCaisse(7, std::nullopt, "Annexe")};
    // The trailing underscore is needed because register is a C++ keyword. It holds the text of
    // the chip, while resolvedCaisse is the name written into the display copy; the two can
    // differ.
    struct Case {
        const char* rule;
        Depense expense;
        const char* category;
        const char* register_;
        std::optional<std::string> resolvedCaisse;
    };
    // Without uuids, id 5 gives "Loyer" and id 7 gives "Annexe" in the display copy, yet the chip
    // still says "Aucune caisse" because it does not look at the id.
    Depense byIds = depense(1, "d", "R");
    byIds.depenseCategorieId = 5;
    byIds.caisseId = 7;
    Depense byUuids = depense(2, "e", "R");
    byUuids.depenseCategorieUuid = " CAT-4 ";
    byUuids.caisseUuid = "C-1";
    // A uuid that matches no register gives the generic "Caisse" and no name in the copy. Category
    // id 0 is not looked up, so the label falls back to "Sans categorie".
    Depense unmatched = depense(3, "f", "R");
    unmatched.caisseUuid = "zz";
    unmatched.depenseCategorieId = 0;
    // Names already on the expense are kept, with " Eau " trimmed for its label. The register uuid
    // is present but blank, which the chip shows as "Caisse", not as "Aucune caisse"; the stored
    // name does not reach the chip.
    Depense ownNames = depense(4, "g", "R");
    ownNames.categorieNom = " Eau ";
    ownNames.caisseNom = "Stockee";
    ownNames.caisseUuid = "";
    const Case cases[] = {
        {"ids only", byIds, "Loyer", "Aucune caisse", "Annexe"},
        {"uuids", byUuids, "Carburant", "Principale", "Principale"},
        {"nothing matches", unmatched, "Sans categorie", "Caisse", std::nullopt},
        {"own names kept, blank uuid", ownNames, "Eau", "Caisse", "Stockee"},
    };
    for (const Case& c : cases) {
        // Runs the two steps in the page's order of dependence: the labels are taken from the
        // resolved copy, not from the raw expense.
        const Depense shown = DepensesPage::resolveDisplayLabels({c.expense}, categories, caisses).at(0);
        EXPECT_EQ(DepensesPage::categoryLabel(shown, categories), c.category) << c.rule;
        EXPECT_EQ(DepensesPage::caisseLabel(shown, caisses), c.register_) << c.rule;
        EXPECT_EQ(shown.caisseNom, c.resolvedCaisse) << c.rule;
    }
}

// "Total" counts every expense (drafts and cancelled, "12,5" as 12.50, an
// unreadable amount as 0); the actions follow the status; the search reads
// the status and the register chip.
TEST_F(DepensesPageTest, CardsTotalsActionsAndSearch)
{
    caisses = {namedCaisse(3, "c-1", "Annexe")};
    Depense draft = depense(1, "d-1", "BR-1", "2024-03-04");
    // The expected total is 12.50 for this draft, 100 validated, 0 for the unreadable "abc" and 7
    // for the last one: 119.50.
    draft.montant = "12,5";
    draft.syncStatus = "pending";
    draft.caisseUuid = "c-1";
    Depense validated = depense(2, "d-2", "VA-1", "2024-03-03");
    validated.statut = "VALIDEE";
    validated.syncStatus = "synced";
    validated.montant = "100";
    Depense cancelled = depense(3, "d-3", "AN-1", "2024-03-02");
    cancelled.statut = "annulee";
    cancelled.montant = "abc";
    // Without a reference, the card is titled "Depense".
    Depense other = depense(4, "d-4", "", "2024-03-01");
    other.statut = "EN_REVUE";
    other.montant = "7";
    // Deliberately not in date order; the cards must come out as 4, 3, 2 and 1 March.
    list = {cancelled, other, draft, validated};
    DepensesPage* page = open(sources());

    EXPECT_EQ(cardReferences(page), (QStringList{"BR-1", "VA-1", "AN-1", "Depense"}));
    EXPECT_EQ(metric(page, "totalChip"), "Total : 119.50 FC");
    EXPECT_EQ(metric(page, "valideesChip"), "Validees : 1");
    struct Actions {
        bool validate;
        bool cancel;
    };
    // In card order: draft, validated, cancelled, EN_REVUE. Only the draft can be validated and
    // only the cancelled one cannot be cancelled. An action that does not apply has no button at
    // all, so the check is for null, not for a disabled button.
    const Actions expected[] = {{true, true}, {false, true}, {false, false}, {false, true}};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(cardAt(page, row)->validateButton() != nullptr, expected[row].validate) << row;
        EXPECT_EQ(cardAt(page, row)->cancelButton() != nullptr, expected[row].cancel) << row;
    }
    EXPECT_EQ(cardAt(page, 1)->findChild<QLabel*>(QStringLiteral("statusChip"))->text(), "Validee");
    EXPECT_EQ(cardAt(page, 0)->findChild<QLabel*>(QStringLiteral("amountLabel"))->text(), "12.50 FC");

    auto* search = page->findChild<SearchField*>();
    // The cards are read straight after setText, so the filter has to apply synchronously. The
    // upper-case query finds the lower-case status "annulee".
    search->setText(QStringLiteral("ANNULEE"));
    EXPECT_EQ(cardReferences(page), QStringList{"AN-1"});
    // The draft has no register name of its own; "Annexe" comes from the loaded register with uuid
    // "c-1".
    search->setText(QStringLiteral("annexe"));
    EXPECT_EQ(cardReferences(page), QStringList{"BR-1"});
    search->setText(QStringLiteral("zzz"));
    EXPECT_EQ(page->body()->currentIndex(), 2);
    EXPECT_EQ(page->messageCard()->message(), "Aucune depense ne correspond a cette recherche.");
    // The total still covers the whole list when the search matches nothing.
    EXPECT_EQ(metric(page, "totalChip"), "Total : 119.50 FC");
}

// No expense and a failed load: the error card; first use: its own text. The header is one row from 820.
TEST_F(DepensesPageTest, ErrorEmptyAndHeader)
{
    // Must be set before the page opens, as the first load starts with the push.
    failLoads = true;
    DepensesPage* page = open(sources());
    EXPECT_EQ(page->messageCard()->title(), "Chargement impossible");
    EXPECT_EQ(page->messageCard()->message(), DepensesPage::kLoadError);
    EXPECT_EQ(page->messageCard()->actionButton()->text(), "Reessayer");
    // The retry then succeeds with an empty list, so the same card changes from the error to the
    // first-use text and its button to "Nouvelle depense".
    failLoads = false;
    page->messageCard()->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    EXPECT_EQ(page->messageCard()->title(), "Aucune depense trouvee");
    EXPECT_EQ(page->messageCard()->message(), "Enregistrez vos sorties de caisse et depenses operationnelles.");
    EXPECT_EQ(page->messageCard()->actionButton()->text(), "Nouvelle depense");

    // The width is passed in directly, so both sides of the limit are tested without resizing the
    // window: 819 stacks the header, 820 puts it on one row.
    page->headerRow()->arrangeFor(819);
    EXPECT_FALSE(page->headerRow()->isSideBySide());
    page->headerRow()->arrangeFor(820);
    EXPECT_TRUE(page->headerRow()->isSideBySide());
}

// While an action runs its card reads "Traitement..." with both buttons
// disabled under the loader; a draft is cancelled after its confirmation,
// without password nor reason, and the list is reloaded.
TEST_F(DepensesPageTest, ActionsWhileProcessingAndDraftCancellation)
{
    Depense draft = depense(7, "d-7", "BR-7");
    list = {draft};
    // Holds the validation halfway so that the processing state can be observed. The gate and the
    // list of cancellations are captured by reference, so both actions have to finish before the
    // test ends.
    testsupport::TaskGate gate;
    std::vector<std::pair<QString, QString>> cancellations;
    DepensesPage::Sources s = sources();
    // Waits at the gate, then fails, which covers the way back from processing to idle after an
    // error.
    s.valider = [&gate](Depense d) -> QCoro::Task<Depense> {
        co_await gate.pass();
        throw std::runtime_error(DepenseService::kValidateNotSynced);
        co_return d;
    };
    // Notes the reason and password it was given and answers with a cancelled copy of the expense.
    s.annuler = [&cancellations](Depense d, QString reason, QString password) -> QCoro::Task<Depense> {
        cancellations.emplace_back(reason, password);
        d.statut = "ANNULEE";
        co_return d;
    };
    DepensesPage* page = open(s);
    // Closed before the click; otherwise the validation could be over before the busy card is
    // checked.
    gate.close();
    cardAt(page, 0)->validateButton()->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    testsupport::answerConfirmDialog("Valider");
    // The test passes its own copy of the draft, so the page has to recognise the expense by its
    // data.
    ASSERT_TRUE(waitUntil([&] { return page->isProcessing(draft); }));
    EXPECT_EQ(cardAt(page, 0)->validateButton()->text(), "Traitement...");
    EXPECT_FALSE(cardAt(page, 0)->validateButton()->isEnabled());
    EXPECT_FALSE(cardAt(page, 0)->cancelButton()->isEnabled());
    EXPECT_TRUE(MessageLoaderService::instance().isShowing());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return !page->isProcessing(draft); }));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    EXPECT_TRUE(cardAt(page, 0)->validateButton()->isEnabled());
    // A failed validation leaves the list as it was, without reading it again.
    EXPECT_EQ(loads, 1);

    cardAt(page, 0)->cancelButton()->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    EXPECT_EQ(testsupport::openConfirmDialog()->informativeText(),
              "Confirmer lannulation ? Une depense brouillon sera annulee sans impact caisse.");
    // Declining comes first: after the events are flushed, nothing may have reached annuler.
    testsupport::answerConfirmDialog("Non");
    flushEvents();
    EXPECT_TRUE(cancellations.empty());
    cardAt(page, 0)->cancelButton()->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    // In this dialog "Annuler" is the answer that confirms the cancellation; "Non" is the one that
    // backs out.
    testsupport::answerConfirmDialog("Annuler");
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    ASSERT_EQ(cancellations.size(), 1u);
    EXPECT_TRUE(cancellations[0].first.isEmpty());
    EXPECT_TRUE(cancellations[0].second.isEmpty());
    EXPECT_EQ(card(), "Depense annulee et etat caisse actualise.");
}

namespace {

// The service fixture is the first base, so it is built before the window and services of
// ExpenseScreens and destroyed after them.
class DepensesOnServerTest : public BusinessServiceTest, public ExpenseScreens {
public:
    // The window's feedback service installed itself for the core services;
    // their own messages (from the refreshes after an action) go to the recorder.
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        UserFeedback::install(&feedback);
    }
    // Stores an expense as already synced, with a server id and a reference made from it: id 7
    // gives "R-7". Call it before opening the page, which reads the rows on its first load.
    static void putDepense(const std::string& uuid, std::int64_t id, const char* statut)
    {
        const Json payload = {{"id", id},         {"depense_uuid", uuid},        {"reference", "R-" + std::to_string(id)},
                              {"statut", statut}, {"montant", "1500.00"},        {"date_depense", "2026-02-10"},
                              {"caisse_uuid", "c-1"}, {"motif", "Carburant"}, {"sync_status", "synced"}};
        putRow({uuid, "depenses", payload.dump(), "synced", uuid, std::to_string(id)});
    }
    DepensesPage::Sources realSources() { return DepensesPage::Sources::of(depenseService, caisseService); }
};

} // namespace

// Offline, validation is refused by the service: the loader, then the error
// display; the card stays a draft and the list is not reloaded.
TEST_F(DepensesOnServerTest, ValidationOffline)
{
    // Set before the page opens, so the load itself also runs offline and has to find the stored
    // row.
    setOffline();
    putDepense("d-7", 7, "BROUILLON");
    DepensesPage* page = open(realSources());
    ASSERT_EQ(page->cards().size(), 1);
    cardAt(page, 0)->validateButton()->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    EXPECT_EQ(testsupport::openConfirmDialog()->informativeText(),
              "Confirmer la validation ? La caisse sera impactee une seule fois apres confirmation du serveur.");
    testsupport::answerConfirmDialog("Valider");
    ASSERT_TRUE(waitUntil([&] { return !card().isEmpty(); }));
    // The error card may appear before the action has ended, so the end of processing is awaited
    // separately before the loader and the button are checked.
    ASSERT_TRUE(waitUntil([&] { return !page->isProcessing(page->depenses().at(0)); }));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    // The button has to be there again with its normal text, not "Traitement...", so the user can
    // retry.
    ASSERT_NE(cardAt(page, 0)->validateButton(), nullptr);
    EXPECT_EQ(cardAt(page, 0)->validateButton()->text(), "Valider");
    EXPECT_TRUE(cardAt(page, 0)->validateButton()->isEnabled());
    EXPECT_EQ(page->depenses().at(0).statut, "BROUILLON");
    EXPECT_EQ(loads, 1);
}

// Against the server: a validation replaces the card without a reload; the
// cancellation of the validated expense asks the password ("Confirmer" does
// nothing while it is blank), sends it trimmed without a blank reason, and reloads.
TEST_F(DepensesOnServerTest, ValidateThenCancelWithPassword)
{
    putDepense("d-7", 7, "BROUILLON");
    // Scripted before the click, because the request leaves once the confirmation is answered. The
    // status "VALIDEE" expected on the page comes from this reply.
    server.script("POST", fr::depenseValidatePath(7),
                  fr::depenseAction("depense.validate", 7,
                                    {{"id", 7}, {"depense_uuid", "d-7"}, {"statut", "VALIDEE"}, {"reference", "R-7"},
                                     {"caisse_uuid", "c-1"}, {"date_depense", "2026-02-10"}}));
    DepensesPage* page = open(realSources());
    ASSERT_EQ(page->cards().size(), 1);
    cardAt(page, 0)->validateButton()->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    testsupport::answerConfirmDialog("Valider");
    ASSERT_TRUE(waitUntil([&] { return card() == "Depense validee et caisse mise a jour."; }));
    // The message and the updated card are awaited one after the other, since neither guarantees
    // that the other is already there. A missing validate button shows that the card was rebuilt
    // for the new status.
    ASSERT_TRUE(waitUntil([&] { return cardAt(page, 0)->validateButton() == nullptr; }));
    EXPECT_EQ(page->depenses().at(0).statut, "VALIDEE");
    EXPECT_EQ(loads, 1);

    server.script("POST", fr::depenseCancelPath(7),
                  fr::depenseAction("depense.cancel", 7,
                                    {{"id", 7}, {"depense_uuid", "d-7"}, {"statut", "ANNULEE"}, {"reference", "R-7"}}));
    cardAt(page, 0)->cancelButton()->click();
    QDialog* dialog = nullptr;
    // Accepts only the password dialog, recognised by its object name, and keeps the pointer for
    // the steps below; another modal window makes the wait go on.
    ASSERT_TRUE(waitUntil([&] {
        dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr && dialog->objectName() == QLatin1String(CancelPasswordDialog::kObjectName);
    }));
    auto* password = dialog->findChild<FormTextField*>(QStringLiteral("passwordField"));
    EXPECT_EQ(password->edit()->echoMode(), QLineEdit::Password);
    // Three blanks count as no password: the dialog must stay open and no request may have been
    // sent.
    password->setText(QStringLiteral("   "));
    dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    flushEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(server.requestsTo("POST", fr::depenseCancelPath(7)).empty());
    password->setText(QStringLiteral(" s3cret "));
    dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    EXPECT_EQ(card(), "Depense annulee et etat caisse actualise.");
    // Compares the whole body, so " s3cret " must arrive trimmed and a reason key, even an empty
    // one, would fail the test.
    EXPECT_EQ(server.requestsTo("POST", fr::depenseCancelPath(7)).at(0).json(), (Json{{"password", "s3cret"}}));
    // The cancelled expense stays in the list after the reload; it only loses its cancel button.
    ASSERT_EQ(page->cards().size(), 1);
    EXPECT_EQ(cardAt(page, 0)->cancelButton(), nullptr);
}
