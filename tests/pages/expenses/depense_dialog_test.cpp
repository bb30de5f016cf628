/*
 * Drives the expense creation dialog through a main window and checks what it shows, refuses and
 * sends. Each test pushes an expenses page built from a set of sources, waits for its first load,
 * then has the page open the dialog. The first test saves through the real services while offline;
 * the other two replace the category, register and create sources with coroutines that return
 * fixed records and note each request. The loads counter ties the steps together: it is 1 once the
 * page is open and becomes 2 only when a save has succeeded and the list was read again.
 */
#include "pages/expenses/depense_categories_page.h"
#include "pages/expenses/depense_dialog.h"
#include "pages/expenses/depenses_page.h"

#include "core/utils/async_task.h"
#include "services/business_service_fixture.h"
#include "services/caisse_service.h"
#include "services/depense_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/date_picker_answer.h"
#include "support/fake_clock.h"
#include "support/open_dialog.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/form_text_area.h"
#include "widgets/form_text_field.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

using testsupport::flushEvents;
using testsupport::openDialogOf;
using testsupport::waitUntil;

namespace {

// The new-expense dialog opened from the expenses screen.
class DepenseDialogTest : public BusinessServiceTest {
public:
    // The window is a fixture member, so it already exists when this runs; installing the recorder
    // here makes it the last feedback target set before the test body.
    void SetUp() override
    {
        BusinessServiceTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        UserFeedback::install(&feedback);
        window.resize(1280, 800);
        window.show();
        // The empty widget serves as the home route, so the expenses page is pushed on top of it.
        window.navigator()->setHome(new QWidget);
        setOffline();
    }

    DepensesPage::Sources realSources() { return DepensesPage::Sources::of(depenseService, caisseService); }
    // Connects to loadFinished before the push, so the first load cannot be missed. Call it once
    // per test: a second call would find loads already at 1 and return before the new page had
    // loaded.
    DepensesPage* open(DepensesPage::Sources sources)
    {
        auto* page = new DepensesPage(std::move(sources));
        QObject::connect(page, &DepensesPage::loadFinished, [this] { ++loads; });
        launchDetached(window.navigator()->push(page, QStringLiteral("depenses")));
        EXPECT_TRUE(waitUntil([&] { return loads == 1; }));
        return page;
    }
    // Waits for the dialog to be the active window, not merely to exist, because the keyboard test
    // sends its keys to QApplication::focusWidget(). An ASSERT failing in here leaves only this
    // helper, and the test goes on.
    void openDialog(DepensesPage* page)
    {
        launchDetached(page->openCreateDialog());
        ASSERT_TRUE(waitUntil([] { return dialog() != nullptr && dialog()->isActiveWindow(); }));
    }
    // Looks the dialog up on each call and gives null once it is closed. The field, area and
    // choice helpers dereference the result, so use them only while the dialog is open.
    static DepenseDialog* dialog() { return openDialogOf<DepenseDialog>(); }
    static FormTextField* field(const char* name) { return dialog()->findChild<FormTextField*>(QLatin1String(name)); }
    static FormTextArea* area(const char* name) { return dialog()->findChild<FormTextArea*>(QLatin1String(name)); }
    static QComboBox* choice(const char* name) { return dialog()->findChild<QComboBox*>(QLatin1String(name)); }
    static QStringList items(QComboBox* box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    // Collects the messages of the toasts now in the navigator's overlay. The cast is unchecked:
    // the object name is what tells that an entry is an AppFeedbackOverlay.
    QStringList toasts()
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }

    // Declared ahead of the services and the window, so the fixed time is there when they are
    // built. The default date 2026-12-15 and the picker's upper bound 2027-12-15, one year later,
    // both follow from it.
    FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(9, 30))};
    DepenseService depenseService;
    CaisseService caisseService;
    int loads = 0;
    // Last member, so it is destroyed first, while the services and the counter used by its page
    // still exist.
    MainWindow window;
};

} // namespace

// Nothing offered: only "Sans categorie" and "Aucune caisse"; today's date and
// the picker's bounds; a stored draft (BROUILLON, "DEP-" reference, amount in
// its stored form, the picked date) reloads the list.
TEST_F(DepenseDialogTest, DraftWithoutCategoryOrRegister)
{
    DepensesPage* page = open(realSources());
    openDialog(page);
    EXPECT_EQ(items(choice("categorieChoice")), QStringList{"Sans categorie"});
    EXPECT_EQ(items(choice("caisseChoice")), QStringList{"Aucune caisse"});
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("dateText"))->text(), "2026-12-15");

    dialog()->findChild<QPushButton*>(QStringLiteral("dateButton"))->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openDatePicker() != nullptr; }));
    EXPECT_EQ(testsupport::datePickerCalendar()->minimumDate(), QDate(2020, 1, 1));
    EXPECT_EQ(testsupport::datePickerCalendar()->maximumDate(), QDate(2027, 12, 15));
    EXPECT_EQ(testsupport::datePickerCalendar()->selectedDate(), QDate(2026, 12, 15));
    // Another day is chosen and then dropped with "Annuler", so the date must still be the one
    // from the clock.
    ASSERT_TRUE(testsupport::answerDatePicker(QStringLiteral("Annuler"), QDate(2024, 5, 6)));
    EXPECT_EQ(dialog()->date(), QDate(2026, 12, 15));
    dialog()->findChild<QPushButton*>(QStringLiteral("dateButton"))->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openDatePicker() != nullptr; }));
    ASSERT_TRUE(testsupport::answerDatePicker(QStringLiteral("OK"), QDate(2024, 5, 6)));
    // The picked date reaches the dialog asynchronously, hence the wait before the label is read.
    ASSERT_TRUE(waitUntil([] { return dialog()->date() == QDate(2024, 5, 6); }));
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("dateText"))->text(), "2024-05-06");

    // A decimal comma is accepted and the amount is stored with a point and two decimals, "12,5"
    // as "12.50"; the blanks around the motif are trimmed.
    field("montantField")->setText(QStringLiteral("12,5"));
    area("motifField")->setText(QStringLiteral(" Achat eau "));
    dialog()->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_EQ(page->depenses().size(), 1u);
    const Depense& stored = page->depenses().at(0);
    EXPECT_EQ(stored.statut, "BROUILLON");
    // rfind with position 0 tests for a prefix only; the rest of the reference is not fixed, so it
    // is printed on failure.
    EXPECT_EQ(stored.reference.rfind("DEP-", 0), 0u) << stored.reference;
    EXPECT_EQ(stored.montant, "12.50");
    EXPECT_EQ(stored.dateDepense, "2024-05-06");
    EXPECT_EQ(stored.motif, "Achat eau");
    EXPECT_FALSE(stored.caisseUuid);
    EXPECT_FALSE(stored.depenseCategorieId);
    EXPECT_EQ(DepensesPage::statusLabel(stored), "brouillon  a envoyer");
}

namespace {

// Shared by a test and its create source: calls keeps the requests in order, including those that
// then fail, and failWith, while set, makes a request throw that text.
struct RecordedCreate {
    std::vector<DepenseService::NewDepense> calls;
    std::optional<std::string> failWith;
};

// Replaces three sources and keeps the caller's expense loader. The recorder is captured by
// reference, so no save may run after it has gone out of scope.
DepensesPage::Sources offered(RecordedCreate& recorder, DepensesPage::Sources s)
{
    s.categories = []() -> QCoro::Task<std::vector<DepenseCategorie>> {
        DepenseCategorie carburant;
        carburant.id = 4;
        carburant.depenseCategorieUuid = "cat-4";
        carburant.nom = "Carburant";
        DepenseCategorie loyer;
        // Id 0 and no uuid: the category that can be chosen but has no uuid to send.
        loyer.id = 0;
        loyer.nom = "Loyer";
        co_return std::vector<DepenseCategorie>{carburant, loyer};
    };
    s.caisses = []() -> QCoro::Task<std::vector<Caisse>> {
        Caisse principale;
        principale.id = 3;
        principale.nom = "Principale";
        principale.caisseUuid = "c-1";
        co_return std::vector<Caisse>{principale};
    };
    s.create = [&recorder](DepenseService::NewDepense fields) -> QCoro::Task<Depense> {
        // Recorded before the throw, so the failure test can still read what was sent.
        recorder.calls.push_back(fields);
        if (recorder.failWith)
            throw std::runtime_error(*recorder.failWith);
        co_return Depense{};
    };
    return s;
}

} // namespace

// The first offered category and register are preselected and sent with their
// ids; checks run on save; a failure keeps the fields with "Erreur : " and the full text.
TEST_F(DepenseDialogTest, OfferedRecordsChecksAndFailure)
{
    RecordedCreate recorder;
    // Set early without effect on the refused forms, which never get as far as create; the first
    // complete form is the one that meets it.
    recorder.failWith = "Exception: ecriture refusee";
    DepensesPage* page = open(offered(recorder, realSources()));
    openDialog(page);
    EXPECT_EQ(items(choice("categorieChoice")), (QStringList{"Sans categorie", "Carburant", "Loyer"}));
    EXPECT_EQ(choice("categorieChoice")->currentText(), "Carburant");
    EXPECT_EQ(choice("caisseChoice")->currentText(), "Principale");

    struct Case {
        const char* amount;
        const char* motif;
        const char* amountMessage;
        const char* motifMessage;
    };
    // An amount of blanks counts as missing, not invalid, and both fields report in the same save.
    // Zero is refused like a negative amount. From the second row on, the empty motif message also
    // proves that the earlier error is cleared.
    const Case refused[] = {
        {"   ", "", "Montant obligatoire", "Motif obligatoire"},
        {"abc", "Plein", "Montant invalide", ""},
        {"-5", "Plein", "Montant invalide", ""},
        {"0", "Plein", "Montant invalide", ""},
    };
    for (const Case& c : refused) {
        field("montantField")->setText(c.amount);
        area("motifField")->setText(c.motif);
        dialog()->saveButton()->click();
        flushEvents();
        EXPECT_EQ(field("montantField")->errorText(), c.amountMessage) << c.amount;
        EXPECT_EQ(area("motifField")->errorText(), c.motifMessage) << c.amount;
    }
    EXPECT_TRUE(recorder.calls.empty());

    // The motif is not set again: "Plein" is left over from the last refused row and is expected
    // in the request.
    field("referenceField")->setText(QStringLiteral(" F-12 "));
    field("montantField")->setText(QStringLiteral("1500,5"));
    field("beneficiaireField")->setText(QStringLiteral(" Station "));
    dialog()->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{"Erreur : Exception: ecriture refusee"});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(dialog()->isSaving());
    EXPECT_EQ(field("montantField")->text(), "1500,5");
    ASSERT_EQ(recorder.calls.size(), 1u);
    // Use this reference only before the next save, whose push_back may move the elements.
    const DepenseService::NewDepense& sent = recorder.calls[0];
    EXPECT_EQ(sent.montant, "1500.50");
    EXPECT_EQ(sent.reference, "F-12");
    EXPECT_EQ(sent.beneficiaire, "Station");
    EXPECT_EQ(sent.motif, "Plein");
    EXPECT_EQ(sent.caisseId, 3);
    EXPECT_EQ(sent.caisseUuid, "c-1");
    EXPECT_EQ(sent.caisseNom, "Principale");
    EXPECT_EQ(sent.categorieId, 4);
    EXPECT_EQ(sent.categorieUuid, "cat-4");
    EXPECT_EQ(sent.categorieNom, "Carburant");
    EXPECT_EQ(sent.dateDepense, "2026-12-15");

    // A category without uuid is sent without one.
    flushEvents();
    // The same dialog is still open after the failure, so clearing the error is enough to try
    // again.
    recorder.failWith.reset();
    choice("categorieChoice")->setCurrentText("Loyer");
    // The first entry stands for no register, so the request must carry no register id.
    choice("caisseChoice")->setCurrentIndex(0);
    dialog()->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    EXPECT_EQ(recorder.calls.back().categorieNom, "Loyer");
    EXPECT_TRUE(recorder.calls.back().categorieUuid.isEmpty());
    EXPECT_FALSE(recorder.calls.back().caisseId);
}

// Keyboard only: Tab through the fields, Enter saves; Escape and "Annuler" close without a reload.
TEST_F(DepenseDialogTest, KeyboardOnly)
{
    RecordedCreate recorder;
    DepensesPage* page = open(offered(recorder, realSources()));
    openDialog(page);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return dialog() == nullptr; }));
    openDialog(page);
    dialog()->cancelButton()->click();
    ASSERT_TRUE(waitUntil([] { return dialog() == nullptr; }));
    // Lets a reload that was wrongly queued by either way of closing arrive before the count is
    // checked.
    flushEvents();
    EXPECT_EQ(loads, 1);

    openDialog(page);
    EXPECT_EQ(QApplication::focusWidget(), field("referenceField")->edit());
    QTest::keyClicks(QApplication::focusWidget(), "K-1");
    for (int i = 0; i < 3; ++i) // category, register, amount
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "40");
    // Goes from the amount to the motif. The next Tab must leave that text area instead of
    // inserting a tab character, or "Vigile" would end up in the motif.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "Gardiennage");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "Vigile");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].reference, "K-1");
    EXPECT_EQ(recorder.calls[0].montant, "40.00");
    EXPECT_EQ(recorder.calls[0].motif, "Gardiennage");
    EXPECT_EQ(recorder.calls[0].beneficiaire, "Vigile");
}
