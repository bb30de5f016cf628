/*
 * Drives the sale detail page inside a real main window, with the services talking to a scripted
 * server. The fixture pushes the page on the window's navigator and waits for its load to end; the
 * tests then look widgets up by object name and compare what they show. Replies and settings have
 * to be in place before the page is pushed, because it loads without being told to. Cancellation
 * is launched detached wherever a dialog is expected, since the task stays pending until the test
 * has answered that dialog.
 */
#include "pages/invoices/facture_detail_page.h"

#include "core/platform/preferences_store.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/invoices/admin_code_dialog.h"
#include "pages/invoices/vexo_payment_card.h"
#include "services/business_service_fixture.h"
#include "shell/main_window.h"
#include "services/facture_service.h"
#include "support/await_task.h"
#include "support/open_dialog.h"
#include "support/pdf_reader.h"
#include "support/recording_document_printer.h"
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

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using testsupport::flushEvents;
using testsupport::waitUntil;
namespace fr = fakereplies;

namespace {

// Gives the path of one sale on the scripted server; the cancellation tests append "/cancel" to
// it.
std::string detailPath(qint64 id)
{
    return std::string(fr::kFacturesPath) + "/" + std::to_string(id);
}

// Builds a sale whose figures agree: the lines of 500 and 660 add up to 1160, which is also 1000
// plus 160 of tax, and with nothing paid the rest equals the total. Tests overwrite single fields
// to reach their edge cases.
Json invoice(qint64 id, const std::string& numero, const std::string& statut = "VALIDEE")
{
    Json f = fr::facture(id, numero, statut);
    f["sous_total"] = "1000.00";
    f["taxe"] = "160.00";
    f["total"] = "1160.00";
    f["montant_paye"] = "0.00";
    f["reste_a_payer"] = "1160.00";
    // A lone dash counts as no remark: ContentOfAnOpenSale expects no infoNote for it.
    f["observation"] = "-";
    f["lignes"] = Json::array({Json{{"designation", "Savon vert"}, {"quantite", "2"}, {"prix_unitaire", "250"}, {"total_ligne", "500"}},
                               Json{{"designation", ""}, {"quantite", "1,5"}, {"prix_unitaire", "440"}, {"total_ligne", "660"}}});
    return f;
}

class FactureDetailPageTest : public BusinessServiceTest {
public:
    void SetUp() override
    {
        // The base goes first, as the steps below script the server this class inherits.
        BusinessServiceTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        // 1280 is above the breakpoint of 840, so pages open in their wide form until a test calls
        // arrangeFor.
        window.resize(1280, 800);
        window.show();
        window.navigator()->setHome(new QWidget);
        setAdminCode(true);
        // Both lists are answered empty, so a request for them gets a valid reply without rows.
        server.script("GET", fr::kCaissesPath, fr::caisseList(Json::array()));
        server.script("GET", fr::kMouvementsPath, fr::mouvementList(Json::array()));
    }

    // Changes two fields of the current settings and writes the whole back, so the other values
    // survive. It waits for the write to end, so a page opened next sees the new values.
    static void setAdminCode(bool configured, double tva = 0)
    {
        FacturationSettings settings = SettingsService::instance().facturation();
        settings.adminCodeConfigured = configured;
        settings.tvaPercent = tva;
        testsupport::awaitTask(SettingsService::instance().setFacturation(settings, false));
    }

    // Returns once the load is over, whether it succeeded or not. A wait that runs out is recorded
    // as a failure, but the page is still returned and the test goes on.
    FactureDetailPage* open(qint64 id, const Json& detail)
    {
        server.script("GET", detailPath(id), fr::factureDetail(detail));
        // A local sale is never asked of the server: its detail is the one the device keeps.
        if (id < 1)
            PreferencesStore::instance().setString(QString::fromLatin1(FactureService::kDetailCachePrefix) + QString::number(id),
                                                   toQt(Json{{"status", true}, {"data", detail}}.dump()));
        auto* page = new FactureDetailPage(id);
        // The push is not awaited; isLoading() tells when the page is ready.
        launchDetached(window.navigator()->push(page, QStringLiteral("facture-detail")));
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        flushEvents();
        return page;
    }
    QStringList toasts()
    {
        QStringList out;
        // The object name is tested before the static_cast, which checks nothing itself and would
        // be wrong for another kind of overlay entry.
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            // Toasts and the success or error card alike.
            if (entry->objectName() == QLatin1String("feedbackToast") || entry->objectName() == QLatin1String("feedbackCard"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }
    // Gives null when the page has no button of that name, which is how the tests prove that
    // cancelling is not offered.
    static AppButton* button(FactureDetailPage* page, const char* name)
    {
        return page->findChild<AppButton*>(QLatin1String(name));
    }
    static QStringList summaryLabels(FactureDetailPage* page)
    {
        QStringList out;
        for (QLabel* label : page->findChildren<QLabel*>(QStringLiteral("summaryLabel")))
            out << label->text();
        return out;
    }
    // Looks the dialog up anew at each call, so tests can wait for it to appear and to go.
    static QDialog* dialog() { return testsupport::openDialogOf<QDialog>(); }
    // Fills the open cancellation dialog and presses "Confirmer lannulation".
    static void answer(const QString& reason, const QString& code)
    {
        QDialog* d = dialog();
        // A fatal assertion leaves this helper only; the calling test continues.
        ASSERT_NE(d, nullptr);
        d->findChild<FormTextArea*>(QStringLiteral("reasonField"))->setText(reason);
        d->findChild<FormTextField*>(QStringLiteral("codeField"))->edit()->setText(code);
        d->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
        flushEvents();
    }

    // Built with the fixture, before SetUp runs, so each test gets a window of its own.
    MainWindow window;
};

} // namespace

TEST_F(FactureDetailPageTest, ContentOfAnOpenSale)
{
    FactureDetailPage* page = open(5, invoice(5, "F-5"));
    ASSERT_TRUE(page->facture().has_value());
    EXPECT_EQ(page->frameTitle(), "Vente F-5");
    EXPECT_TRUE(page->isOnline());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("heroTitle"))->text(), "Vente F-5");
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("heroTotal"))->text(), "1 160 FC");
    // The sale's own VAT rate (160 over 1000), not the setting's 0.
    EXPECT_EQ(summaryLabels(page), (QStringList{"Sous-total", "TVA (16.00%)", "Total", "Paye", "Reste"}));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("infoNote")), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("infoDate"))->text(), "10/01/2026");
    EXPECT_EQ(button(page, "cancelButton")->text(), "Annuler la vente");
    // The lock belongs to a missing admin code; CancelWithoutAdminCode sees the same property
    // true.
    EXPECT_FALSE(button(page, "cancelButton")->property("lockIcon").toBool());
    ASSERT_NE(page->paymentCard(), nullptr);
    EXPECT_TRUE(page->paymentCard()->canPay());

    // 1280 wide: two columns and the line table; 839 wide: one column of tiles.
    EXPECT_TRUE(page->isWide());
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("linesTable"));
    ASSERT_NE(table, nullptr);
    // Row 1 is the line with an empty designation and the quantity "1,5": the comma is read as the
    // decimal mark and two digits are shown, while the whole quantity of row 0 stays "2".
    EXPECT_EQ(table->item(1, 0)->text(), "Article");
    EXPECT_EQ(table->item(1, 1)->text(), "1.50");
    EXPECT_EQ(table->item(0, 1)->text(), "2");
    EXPECT_EQ(table->item(0, 3)->text(), "500 FC");
}

// 839 available: one column of line tiles; 840: two columns and the line table.
TEST_F(FactureDetailPageTest, WidthBreakpoint)
{
    FactureDetailPage* page = open(5, invoice(5, "F-5"));
    // Going back to 839 checks the change in both directions. findChild also finds hidden widgets
    // and no events are flushed here, so the old view must leave the page's tree within arrangeFor
    // itself.
    for (const auto& [width, wide] : {std::pair{839, false}, std::pair{840, true}, std::pair{839, false}}) {
        page->arrangeFor(width);
        EXPECT_EQ(page->isWide(), wide) << width;
        EXPECT_EQ(page->findChild<QTableWidget*>(QStringLiteral("linesTable")) != nullptr, wide) << width;
        EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("lineTile")).size(), wide ? 0 : 2) << width;
        EXPECT_NE(page->paymentCard(), nullptr);
    }
}

TEST_F(FactureDetailPageTest, EdgeCasesOfTheContent)
{
    // Set before the page opens. 16 differs from the fixture's default of 0, so the label shows
    // that this value was used.
    setAdminCode(true, 16);
    // The negative id makes this a sale kept on the device, so open() stores its detail in
    // preferences. Its empty numero leaves "Vente " as the frame title, while the hero title says
    // "Vente locale".
    Json local = invoice(-3, "");
    local["taxe"] = "0";
    local["sous_total"] = "0";
    local["total"] = "0";
    // Blanks alone count as no remark, like the dash in invoice().
    local["observation"] = "  ";
    FactureDetailPage* page = open(-3, local);
    EXPECT_EQ(page->frameTitle(), "Vente ");
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("heroTitle"))->text(), "Vente locale");
    // No figure gives a rate: the setting's.
    EXPECT_TRUE(summaryLabels(page).contains("TVA (16.00%)"));
    EXPECT_EQ(button(page, "cancelButton"), nullptr);
    EXPECT_NE(button(page, "printButton"), nullptr);
    EXPECT_NE(button(page, "backButton"), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("infoNote")), nullptr);

    // The lower-case status must count as cancelled just as "ANNULEE" does.
    Json cancelled = invoice(6, "F-6", "annulee");
    cancelled["observation"] = "Erreur client";
    FactureDetailPage* second = open(6, cancelled);
    EXPECT_EQ(button(second, "cancelButton"), nullptr);
    // The payment card of a cancelled sale still exists and is only hidden, whereas the cancel
    // button cannot be found at all.
    EXPECT_FALSE(second->paymentCard()->isVisible());
    EXPECT_EQ(second->findChild<QLabel*>(QStringLiteral("infoNote"))->text(), "Erreur client");
}

TEST_F(FactureDetailPageTest, LoadFailureShowsTheErrorView)
{
    // Offline before the push, and this test stores no detail for id 9, so the first load has
    // nothing to show. open() is not used, as it would script a reply.
    setOffline();
    auto* page = new FactureDetailPage(9);
    launchDetached(window.navigator()->push(page, QStringLiteral("facture-detail")));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->error(), QString::fromLatin1(FactureDetailPage::kLoadError));
    EXPECT_FALSE(page->isOnline());
    EXPECT_EQ(page->frameTitle(), "Detail vente");
}

// Without a configured code: the lock label, and pressing it gives the error and no dialog.
TEST_F(FactureDetailPageTest, CancelWithoutAdminCode)
{
    setAdminCode(false);
    FactureDetailPage* page = open(5, invoice(5, "F-5"));
    AppButton* cancel = button(page, "cancelButton");
    EXPECT_EQ(cancel->text(), "Configurer le code admin");
    EXPECT_TRUE(cancel->property("lockIcon").toBool());
    // This can be awaited because the task ends without asking anything. With a code configured it
    // would wait for the dialog, which the test could not answer meanwhile.
    testsupport::awaitTask(page->cancelSale(*page->facture()));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(toasts().size(), 1);
}

// The dialog stays open with its message until the reason and the code are valid; Escape closes it.
TEST_F(FactureDetailPageTest, CancelDialogChecks)
{
    FactureDetailPage* page = open(5, invoice(5, "F-5"));
    launchDetached(page->cancelSale(*page->facture()));
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; }));
    struct Case {
        const char* reason;
        const char* code;
        const char* reasonError;
        const char* codeError;
    };
    // Each case breaks one rule and keeps the other field valid. "  abcde  " has 9 characters as
    // typed but 5 once trimmed and is refused, so blanks do not help to reach the length. "12a4"
    // has the right length but a letter; "123" is one digit short.
    const Case cases[] = {
        {"ab", "1234", AdminCodeDialog::kNoReason, ""},
        {"  abcde  ", "1234", AdminCodeDialog::kNoReason, ""},
        {"Erreur de saisie", "12a4", "", AdminCodeDialog::kBadCode},
        {"Erreur de saisie", "123", "", AdminCodeDialog::kBadCode},
    };
    // One dialog serves all the cases, so an error must also clear once its field is valid: the
    // reason's message has to be gone by the third case.
    for (const Case& c : cases) {
        answer(QString::fromLatin1(c.reason), QString::fromLatin1(c.code));
        ASSERT_NE(dialog(), nullptr) << c.reason << " " << c.code;
        EXPECT_EQ(dialog()->findChild<FormTextArea*>(QStringLiteral("reasonField"))->errorText(), QLatin1String(c.reasonError));
        EXPECT_EQ(dialog()->findChild<FormTextField*>(QStringLiteral("codeField"))->errorText(), QLatin1String(c.codeError));
    }
    auto* code = dialog()->findChild<FormTextField*>(QStringLiteral("codeField"))->edit();
    EXPECT_EQ(code->echoMode(), QLineEdit::Password);
    EXPECT_EQ(code->maxLength(), 4);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return dialog() == nullptr; }));
    EXPECT_TRUE(server.requestsTo("POST", detailPath(5) + "/cancel").empty());
    EXPECT_FALSE(page->isCancelling());
    // The trailing newline matters because a regular expression ending in $ would accept it.
    EXPECT_EQ(AdminCodeDialog::isValidCode("1234\n"), false);
    // These are four Arabic-Indic digits, refused here although QChar::isDigit accepts them.
    EXPECT_EQ(AdminCodeDialog::isValidCode("\u0661\u0662\u0663\u0664"), false);
}

// A server cancellation: trimmed texts reach the server; the sale reads ANNULEE without cancel button or payment card.
TEST_F(FactureDetailPageTest, CancelOnTheServer)
{
    FactureDetailPage* page = open(5, invoice(5, "F-5"));
    // Scripted before the dialog is confirmed, since the POST goes out from there.
    server.script("POST", detailPath(5) + "/cancel", fr::factureCancelled(5, invoice(5, "F-5", "ANNULEE")));
    launchDetached(page->cancelSale(*page->facture()));
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; }));
    answer("  Erreur de saisie  ", "0420");
    ASSERT_TRUE(waitUntil([&] { return page->facture()->statut == "ANNULEE"; }));
    const auto requests = server.requestsTo("POST", detailPath(5) + "/cancel");
    // Stops the test here unless there was exactly one POST, which also protects the index below.
    ASSERT_EQ(requests.size(), 1u);
    // The code travels as text: as a number, "0420" would lose its leading zero.
    EXPECT_EQ(requests[0].json(), (Json{{"reason", "Erreur de saisie"}, {"admin_code", "0420"}}));
    flushEvents();
    EXPECT_EQ(button(page, "cancelButton"), nullptr);
    EXPECT_FALSE(page->paymentCard()->isVisible());
    EXPECT_FALSE(page->isCancelling());
    EXPECT_TRUE(toasts().contains("Vente annulee. Stock et caisse actualises."));
}

// Offline after the dialog: the error display, the sale unchanged, the dialog and its code gone.
TEST_F(FactureDetailPageTest, CancelOfflineChangesNothing)
{
    FactureDetailPage* page = open(5, invoice(5, "F-5"));
    // The connection drops after the load, so the sale is on screen when its cancellation fails.
    setOffline();
    launchDetached(page->cancelSale(*page->facture()));
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; }));
    // A QPointer turns null when the field is deleted, so the check below holds whether the dialog
    // is already destroyed or its code was cleared.
    QPointer<QLineEdit> code = dialog()->findChild<FormTextField*>(QStringLiteral("codeField"))->edit();
    answer("Erreur de saisie", "0420");
    // isCancelling() could also be false before the attempt has got going; the toast shows that it
    // has ended.
    ASSERT_TRUE(waitUntil([&] { return !page->isCancelling() && !toasts().isEmpty(); }));
    EXPECT_TRUE(code.isNull() || code->text().isEmpty());
    EXPECT_EQ(page->facture()->statut, "VALIDEE");
    EXPECT_NE(button(page, "cancelButton"), nullptr);
    EXPECT_EQ(toasts(), QStringList{"Une erreur est survenue."});
}

TEST_F(FactureDetailPageTest, PrintGivesTheTotals)
{
    // Installed before the click, as the printed job is read back from its list.
    RecordingDocumentPrinter& printer = RecordingDocumentPrinter::install();
    FactureDetailPage* page = open(5, invoice(5, "F-5"));
    button(page, "printButton")->click();
    ASSERT_TRUE(waitUntil([&] { return printer.jobs.size() == 1; }));
    const QString text = testsupport::pdfText(printer.jobs[0].pdf);
    for (const char* expected : {"Savon vert", "1 160 FC", "TVA (16.00%)", "F-5"})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
}

// A payment the server confirms reloads the sale through the loading view: the card is made anew.
TEST_F(FactureDetailPageTest, ConfirmedPaymentReloadsTheDetail)
{
    Json detail = invoice(5, "F-5");
    // The server goes on answering PENDING even after the refresh below says CONFIRMED. The last
    // check therefore shows that the new card took its state from the second GET and not from the
    // refresh.
    detail["payment_transactions"] = Json::array(
        {Json{{"payment_uuid", "pay-1"}, {"provider", "cinetpay"}, {"status", "PENDING"}, {"merchant_reference", "R-1"}}});
    server.script("GET", detailPath(5), fr::factureDetail(detail));
    // Only the two payment calls are replaced; the sale itself still comes from the scripted
    // server.
    FactureDetailPage::Sources sources = FactureDetailPage::Sources::defaults();
    sources.payments.fetchProviders = []() -> QCoro::Task<PaymentProviderAvailability> { co_return {}; };
    // The lambda captures nothing and takes uuid by value, so the coroutine's frame holds all it
    // needs after a suspension.
    sources.payments.refresh = [](QString uuid) -> QCoro::Task<PaymentTransaction> {
        PaymentTransaction t;
        t.paymentUuid = uuid.toStdString();
        t.status = "CONFIRMED";
        co_return t;
    };
    auto* page = new FactureDetailPage(5, sources);
    launchDetached(window.navigator()->push(page, QStringLiteral("facture-detail")));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading() && page->paymentCard() != nullptr; }));
    QPointer<VexoPaymentCard> first = page->paymentCard();
    ASSERT_EQ(first->transaction()->status, "PENDING");
    first->findChild<QPushButton*>(QStringLiteral("transactionAction"))->click();
    // The first GET is the opening load and the second the reload. isLoading() is asked as well,
    // because a request is counted before its reply is on screen.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("GET", detailPath(5)).size() == 2 && !page->isLoading(); }));
    flushEvents();
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(page->paymentCard(), nullptr);
    EXPECT_EQ(page->paymentCard()->transaction()->status, "PENDING");
}
