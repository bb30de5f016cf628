/*
 * Drives the register create and detail forms through their widgets and checks what they ask the
 * write layer to do. RecordingWrites supplies callbacks that log a call and then answer or throw,
 * while the first fixture pushes a page onto a MainWindow's navigation stack and keeps the value
 * it was popped with. Tests fill fields by object name, submit, wait for the page to close or the
 * loader to go, then compare the recorded calls, the pop result and the feedback card. The last
 * fixture uses the real service offline instead of the recorder.
 */
#include "pages/cash/caisse_create_page.h"
#include "pages/cash/caisse_detail_page.h"

#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/form_text_field.h"
#include "widgets/message_loader_service.h"
#include "widgets/responsive_row.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <memory>
#include <stdexcept>

using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

// One recorded write. Fields that a write does not carry hold neutral values: a create has id 0,
// and a delete has only its id.
struct Call {
    QString kind;
    bool active = false;
    QString code;
    qint64 id = 0;
    QString nom;
    QString solde;
};

// Records every write; `failWith` makes the next writes throw it.
struct RecordingWrites {
    std::vector<Call> calls;
    // Read after the call is recorded, so a failed write still counts in `calls`. It stays set, so
    // later writes fail too until it is reset.
    std::optional<std::string> failWith;

    // The callbacks capture `this`, so the recorder must outlive the page using them. Their bodies
    // never suspend; a thrown error is kept in the returned task and reaches the page when it
    // awaits that task.
    CaisseForm::Writes writes()
    {
        CaisseForm::Writes w;
        w.create = [this](bool active, QString code, QString nom, QString solde) -> QCoro::Task<Caisse> {
            calls.push_back({"create", active, code, 0, nom, solde});
            if (failWith)
                throw std::runtime_error(*failWith);
            Caisse c;
            c.nom = nom.toStdString();
            co_return c;
        };
        w.update = [this](bool active, QString code, qint64 id, QString nom, QString solde) -> QCoro::Task<Caisse> {
            calls.push_back({"update", active, code, id, nom, solde});
            if (failWith)
                throw std::runtime_error(*failWith);
            co_return Caisse{};
        };
        w.remove = [this](qint64 id) -> QCoro::Task<bool> {
            calls.push_back({"delete", false, {}, id, {}, {}});
            if (failWith)
                throw std::runtime_error(*failWith);
            co_return true;
        };
        return w;
    }
};

// The push ends only when the page is popped. The coroutine holds its own shared_ptr, so the
// optional it writes to is still alive at that moment, whatever became of the caller.
QCoro::Task<> pushAndKeep(NavigationStack* stack, QWidget* page, std::shared_ptr<std::optional<QVariant>> result)
{
    *result = co_await stack->push(page);
}

// An id of 0 stands for a register without a server id. The initial and current balances differ on
// purpose, so a test can tell which one a field shows.
Caisse known(std::int64_t id, std::int64_t movements = 0)
{
    Caisse c;
    c.id = id;
    c.nom = "Principale";
    c.code = "CP";
    c.soldeInitial = "100.00";
    c.soldeActuel = "1250.5";
    c.active = true;
    c.mouvementsCount = movements;
    return c;
}

class CaisseFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
        // The home page lies under the form, so closing the form has a page to go back to.
        window.navigator()->setHome(new QWidget);
    }

    template <typename Page>
    Page* open(Page* page)
    {
        // Launched detached because the push task stays pending while the page is open; waiting
        // for it here would block the test before it could type anything.
        launchDetached(pushAndKeep(window.navigator(), page, result));
        flushEvents();
        return page;
    }

    static FormTextField* field(QWidget* page, const char* name) { return page->findChild<FormTextField*>(QLatin1String(name)); }
    static AppButton* button(QWidget* page, const char* name) { return page->findChild<AppButton*>(QLatin1String(name)); }
    // Gives an empty string when no card is up, so a test can wait for a card by waiting for text.
    static QString card()
    {
        AppFeedbackOverlay* current = AppFeedbackService::instance().currentCard();
        return current != nullptr ? current->message() : QString();
    }
    // The outer optional tells that the page was popped. The QVariant inside is what it returned,
    // and is invalid when the form was cancelled.
    bool closed() const { return result->has_value(); }

    // Members are destroyed in reverse order, so the window goes before the recorder that the
    // callbacks point to. Keep the window last.
    RecordingWrites recorder;
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
    MainWindow window;
};

} // namespace

// Each check on submit, in order; nothing is sent while one fails.
TEST_F(CaisseFormsTest, ValidationMessages)
{
    struct Case {
        const char* nom;
        const char* code;
        const char* solde;
        const char* field;
        const char* message;
    };
    // Each row spoils one field and leaves the other two valid, so the message can come from one
    // check only. "1.234,5" is refused because it mixes both separators, although "12,5" alone is
    // accepted by the create test.
    const std::vector<Case> cases = {
        {"  ", "CP", "0.00", "nomField", "Le nom est obligatoire"},
        {"Caisse", " ", "0.00", "codeField", "Le code est obligatoire"},
        {"Caisse", "CP", "   ", "soldeField", "Le solde est obligatoire"},
        {"Caisse", "CP", "douze", "soldeField", "Montant invalide"},
        {"Caisse", "CP", "1.234,5", "soldeField", "Montant invalide"},
    };
    auto* page = open(new CaisseCreatePage(recorder.writes()));
    // One page serves all rows, so each row rewrites all three fields; otherwise a bad value from
    // the row before would fail first.
    for (const Case& c : cases) {
        field(page, "nomField")->setText(c.nom);
        field(page, "codeField")->setText(c.code);
        field(page, "soldeField")->setText(c.solde);
        QTest::keyClick(field(page, "soldeField")->edit(), Qt::Key_Return);
        flushEvents();
        EXPECT_EQ(field(page, c.field)->errorText(), c.message) << c.message;
    }
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(closed());
}

// Trimmed values, the balance in its stored form, then "Caisse creee" and the result true.
TEST_F(CaisseFormsTest, CreateSendsTrimmedValues)
{
    auto* page = open(new CaisseCreatePage(recorder.writes()));
    // A new form starts with a valid balance, which lets other tests submit without filling this
    // field.
    EXPECT_EQ(field(page, "soldeField")->text(), "0.00");
    field(page, "nomField")->setText("  Caisse principale ");
    field(page, "codeField")->setText(" CP ");
    field(page, "soldeField")->setText(" 12,5 ");
    page->findChild<QCheckBox*>("activeSwitch")->setChecked(false);
    button(page, "submitButton")->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    ASSERT_EQ(recorder.calls.size(), 1u);
    const Call& call = recorder.calls[0];
    EXPECT_EQ(call.nom, "Caisse principale");
    EXPECT_EQ(call.code, "CP");
    // " 12,5 " loses its blanks, its comma is read as the decimal mark, and two decimals are
    // written, giving "12.50".
    EXPECT_EQ(call.solde, "12.50");
    EXPECT_FALSE(call.active);
    // The first star reads the shared_ptr and the second the outer optional, which the wait above
    // has proved to be filled.
    EXPECT_EQ(**result, QVariant(true));
    EXPECT_EQ(card(), "Caisse creee");
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// A failed create hides the loader, shows the error and keeps the form.
TEST_F(CaisseFormsTest, FailedCreateKeepsForm)
{
    recorder.failWith = "LOCAL_WRITE_FAILED";
    auto* page = open(new CaisseCreatePage(recorder.writes()));
    field(page, "nomField")->setText("Caisse");
    field(page, "codeField")->setText("CP");
    button(page, "submitButton")->click();
    // The page does not close on failure, so the card's text is the signal to wait for. It shows a
    // general message, not the text of the exception.
    ASSERT_TRUE(waitUntil([&] { return !card().isEmpty(); }));
    EXPECT_EQ(card(), "Une erreur est survenue.");
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    EXPECT_FALSE(closed());
    EXPECT_EQ(field(page, "nomField")->text(), "Caisse");
}

// Keyboard only: Tab moves through the fields, Enter submits; "Annuler" gives no result.
TEST_F(CaisseFormsTest, KeyboardFillAndCancel)
{
    auto* page = open(new CaisseCreatePage(recorder.writes()));
    QLineEdit* nom = field(page, "nomField")->edit();
    nom->setFocus();
    QTest::keyClicks(nom, "Depot");
    // Keys go to whichever widget has the focus, not to a named field, so a wrong tab order puts
    // "DP" in the wrong place and the test fails.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "DP");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field(page, "soldeField")->edit());
    // The field already holds "0.00". Selecting it makes the typed "7" replace that text rather
    // than join it.
    field(page, "soldeField")->edit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "7");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].nom, "Depot");
    EXPECT_EQ(recorder.calls[0].code, "DP");
    EXPECT_EQ(recorder.calls[0].solde, "7.00");

    // Both pages report into the same optional. Without this reset, closed() would still be true
    // from the first form and the wait below would end at once.
    result->reset();
    auto* second = open(new CaisseCreatePage(recorder.writes()));
    button(second, "cancelButton")->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_FALSE(result->value().isValid());
}

// A register the server does not know can be looked at only; one with movements cannot be deleted.
TEST_F(CaisseFormsTest, DetailButtonsFollowIdAndMovements)
{
    auto* local = open(new CaisseDetailPage(known(0), recorder.writes()));
    EXPECT_FALSE(local->saveButton()->isEnabled());
    EXPECT_FALSE(local->deleteButton()->isEnabled());
    EXPECT_EQ(local->deleteButton()->text(), "Supprimer");
    // Return in a field is a second way to submit that does not pass through the disabled button,
    // so it is checked separately.
    QTest::keyClick(field(local, "nomField")->edit(), Qt::Key_Return);
    flushEvents();
    EXPECT_TRUE(recorder.calls.empty());
    window.navigator()->pop();

    // With a server id of 3 and 2 movements, saving is allowed but deleting is not.
    auto* locked = open(new CaisseDetailPage(known(3, 2), recorder.writes()));
    EXPECT_EQ(locked->deleteButton()->text(), "Suppression verrouillee");
    EXPECT_FALSE(locked->deleteButton()->isEnabled());
    EXPECT_TRUE(locked->saveButton()->isEnabled());
    // The form edits the initial balance, 100.00, not the current one, 1250.5.
    EXPECT_EQ(field(locked, "soldeField")->text(), "100.00");
    // A disabled button cannot be clicked, so the method is called directly: it must itself
    // refuse, before a dialog opens.
    launchDetached(locked->deleteCaisse());
    flushEvents();
    EXPECT_EQ(testsupport::openConfirmDialog(), nullptr);
    EXPECT_TRUE(recorder.calls.empty());
    // The switch stays usable: the register is deactivated instead.
    locked->findChild<QCheckBox*>("activeSwitch")->setChecked(false);
    locked->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].kind, "update");
    EXPECT_EQ(recorder.calls[0].id, 3);
    EXPECT_FALSE(recorder.calls[0].active);
    EXPECT_EQ(card(), "Caisse mise a jour");
}

// Only "Supprimer" in the dialog deletes; "Annuler" and Escape leave everything as it was.
TEST_F(CaisseFormsTest, DeleteAsksFirst)
{
    auto* page = open(new CaisseDetailPage(known(4), recorder.writes()));
    for (const char* answer : {"Annuler", "Escape"}) {
        page->deleteButton()->click();
        ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
        QMessageBox* box = testsupport::openConfirmDialog();
        EXPECT_EQ(box->informativeText(), "La caisse  Principale  ne sera plus disponible dans le POS.");
        // Escape is a key and not a button label, so it cannot go through answerConfirmDialog.
        if (QString(answer) == "Escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            testsupport::answerConfirmDialog(answer);
        ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() == nullptr; }));
        // Lets the page go on after the dialog's answer, so that a delete sent by mistake would be
        // recorded before the checks.
        flushEvents();
        EXPECT_TRUE(recorder.calls.empty()) << answer;
        EXPECT_FALSE(closed()) << answer;
        // The button's cooldown ends before the next press.
        ASSERT_TRUE(waitUntil([&] { return !page->deleteButton()->isPressBlocked(); }));
    }
    page->deleteButton()->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    testsupport::answerConfirmDialog("Supprimer");
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].kind, "delete");
    EXPECT_EQ(recorder.calls[0].id, 4);
    EXPECT_EQ(**result, QVariant(true));
    EXPECT_EQ(card(), "Caisse supprimee");
}

// Offline, update and delete fail: the screen stays with what was typed.
TEST_F(CaisseFormsTest, OfflineWritesKeepScreen)
{
    recorder.failWith = "La mise a jour de caisse necessite une connexion.";
    auto* page = open(new CaisseDetailPage(known(4), recorder.writes()));
    field(page, "nomField")->setText("Nouveau nom");
    page->saveButton()->click();
    // The call is recorded before it throws, so the count alone could be reached before the page
    // has dealt with the failure. The hidden loader marks that point.
    ASSERT_TRUE(waitUntil([&] { return recorder.calls.size() == 1 && !MessageLoaderService::instance().isShowing(); }));
    flushEvents();
    EXPECT_FALSE(closed());
    EXPECT_EQ(field(page, "nomField")->text(), "Nouveau nom");
    EXPECT_EQ(card(), "Une erreur est survenue.");
    launchDetached(page->deleteCaisse());
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    testsupport::answerConfirmDialog("Supprimer");
    // The failed update is still in the list, so the delete makes it 2.
    ASSERT_TRUE(waitUntil([&] { return recorder.calls.size() == 2 && !MessageLoaderService::instance().isShowing(); }));
    flushEvents();
    EXPECT_FALSE(closed());
}

// The two cards stand side by side from 860.
TEST_F(CaisseFormsTest, SideBySideFrom860)
{
    auto* page = open(new CaisseDetailPage(known(4), recorder.writes()));
    ResponsiveRow* row = page->form()->row();
    // The width is handed over directly, so the limit can be tested on both sides without resizing
    // the window: 859 stacks the cards and 860 is already enough.
    row->arrangeFor(859);
    EXPECT_FALSE(row->isSideBySide());
    row->arrangeFor(860);
    EXPECT_TRUE(row->isSideBySide());
}

#include "services/business_service_fixture.h"
#include "services/caisse_service.h"

namespace {

class CaisseScreensOfflineTest : public BusinessServiceTest {
protected:
    void SetUp() override
    {
        // Only the most derived SetUp is run by the framework, so the base one has to be called
        // here.
        BusinessServiceTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
        window.navigator()->setHome(new QWidget);
    }

    CaisseService caisseService;
    MainWindow window;
};

} // namespace

// Offline, with the real service: the register is recorded on the device (no server id) and its detail
// allows neither saving nor deleting.
TEST_F(CaisseScreensOfflineTest, OfflineCreateGivesLocalRegister)
{
    setOffline();
    auto* page = new CaisseCreatePage(caisseService);
    launchDetached(window.navigator()->push(page));
    flushEvents();
    page->findChild<FormTextField*>("nomField")->setText("Caisse du soir");
    page->findChild<FormTextField*>("codeField")->setText("CS");
    page->findChild<FormTextField*>("soldeField")->setText("12,5");
    QTest::keyClick(page->findChild<FormTextField*>("codeField")->edit(), Qt::Key_Return);
    // Depth 1 means that only the home page is left, so the form has closed after its write.
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 1; }));
    EXPECT_TRUE(server.requests().empty());
    // A new service object reads the register back, which shows that it does not live only in the
    // object that the form used.
    const std::vector<Caisse> local = testsupport::awaitTask(CaisseService().fetchCaissesLocalFirst());
    ASSERT_EQ(local.size(), 1u);
    // Local registers have ids below 1, so both 0 and negative ids are accepted here.
    EXPECT_LT(local[0].id, 1);
    EXPECT_EQ(local[0].soldeInitial, "12.50");

    auto* detail = new CaisseDetailPage(local[0], caisseService);
    launchDetached(window.navigator()->push(detail));
    flushEvents();
    EXPECT_FALSE(detail->saveButton()->isEnabled());
    EXPECT_FALSE(detail->deleteButton()->isEnabled());
}
