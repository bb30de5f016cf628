/*
 * Drives VexoPaymentCard against a scripted payment service and checks what the card shows, sends
 * and keeps. ScriptedPayments supplies the card's Sources: the payment calls are recorded at once,
 * then every answer waits at one shared gate before it is returned. The fixture owns the window,
 * the host page and the script, and counts the calls to the card's confirmation callback. A test
 * sets the script first, builds a card with make or makeLoaded, acts on it, then reads the
 * records, the toasts and the child widgets. Closing the gate keeps an answer in flight, so the
 * card can be observed busy or deleted meanwhile.
 */
#include "pages/invoices/vexo_payment_card.h"

#include "core/platform/app_lifecycle.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/browser_stub.h"
#include "support/open_dialog.h"
#include "support/task_gate.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/form_text_field.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>

using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

// The defaults give an invoice that can be paid; a test spoils one argument at a time to make it
// unpayable. The remaining amount is text, so "abc" can be tried as well as "0".
FactureDetail openInvoice(std::int64_t id = 5, std::string reste = "1500", std::string statut = "VALIDEE")
{
    FactureDetail f;
    f.id = id;
    f.numero = "F-5";
    f.statut = std::move(statut);
    f.resteAPayer = std::move(reste);
    return f;
}

// With the default empty settings no currency is given, and the card is then expected to send CDF.
PaymentProviderOption provider(std::string code, std::string name, bool sandbox = false, Json settings = Json::object())
{
    PaymentProviderOption p;
    p.provider = std::move(code);
    p.displayName = std::move(name);
    p.enabled = true;
    p.sandbox = sandbox;
    p.settings = std::move(settings);
    return p;
}

// The default uuid is shared by the three scripted answers, so they describe one payment at
// different stages unless a test passes another uuid.
PaymentTransaction payment(std::string status, std::string providerCode = "cinetpay", std::string uuid = "pay-1")
{
    PaymentTransaction t;
    t.paymentUuid = std::move(uuid);
    t.provider = std::move(providerCode);
    t.merchantReference = "REF-1";
    t.status = std::move(status);
    return t;
}

// The payment service as the card sees it, scripted and recorded.
struct ScriptedPayments {
    struct Initiation {
        double amount;
        QString currency;
        std::int64_t invoiceId;
        // Empty optional when the card sends no number, which is different from sending an empty
        // string.
        std::optional<QString> mobile;
        QString channel;
        QString provider;
    };
    std::vector<PaymentProviderOption> providers;
    // When set, the provider load throws this text instead of returning the list; reset it before
    // testing a retry.
    std::optional<QString> providersFailure;
    PaymentTransaction initiated = payment("PENDING");
    PaymentTransaction refreshed = payment("PENDING");
    PaymentTransaction confirmed = payment("CONFIRMED", "manual");
    std::vector<Initiation> initiations;
    std::vector<QString> refreshes;
    std::vector<QString> confirmations;
    // One gate for all answers, the provider list included: close it only after the card has
    // loaded, or the load itself will wait.
    testsupport::TaskGate gate;

    // The failure and the list are read after the gate, so a change made while the call waits is
    // what the card receives.
    QCoro::Task<PaymentProviderAvailability> providersAnswer()
    {
        co_await gate.pass();
        if (providersFailure)
            throw std::runtime_error(providersFailure->toStdString());
        PaymentProviderAvailability a;
        a.providers = providers;
        co_return a;
    }
    // Takes a pointer and copies after the gate, so the answer is the script's value at release
    // time, not at call time. The pointer targets a member of this object, which must outlive the
    // waiting call.
    QCoro::Task<PaymentTransaction> answer(const PaymentTransaction* transaction)
    {
        co_await gate.pass();
        co_return PaymentTransaction(*transaction);
    }

    // Plain functions handing out member coroutines: a card may go (and its
    // copy of these functions) while an answer waits at the gate.
    VexoPaymentCard::Sources sources()
    {
        VexoPaymentCard::Sources s;
        // The lambda returns at once and the member coroutine keeps its own pointer to the script,
        // so destroying the lambda does not disturb a waiting answer.
        s.fetchProviders = [this]() { return providersAnswer(); };
        s.initiate = [this](double amount, QString currency, std::int64_t id, std::optional<QString> mobile,
                            QString channel, QString code) {
            initiations.push_back({amount, currency, id, mobile, channel, code});
            return answer(&initiated);
        };
        s.refresh = [this](QString uuid) {
            // Recorded before the gate, so a test can count requests whose answers are still held.
            refreshes.push_back(uuid);
            return answer(&refreshed);
        };
        s.confirmManual = [this](QString code, QString uuid) {
            // Code and uuid are joined into one string, such as "0420:pay-1", so a single
            // comparison checks both.
            confirmations.push_back(code + ":" + uuid);
            return answer(&confirmed);
        };
        return s;
    }
};

// Hosts cards on a bare page pushed on a real navigator, since toasts and dialogs need a window
// with an overlay. The whole set is rebuilt for each test, so records and counters start empty.
class VexoPaymentCardTest : public ::testing::Test {
public:
    void SetUp() override
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
        host = new QWidget;
        host->setLayout(new QVBoxLayout);
        launchDetached(window.navigator()->push(host, QStringLiteral("host")));
        flushEvents();
    }

    // Adding the card to the host's layout makes the host its parent; deleting the card removes it
    // from both. The provider load may still be running on return.
    VexoPaymentCard* make(FactureDetail facture)
    {
        auto* card = new VexoPaymentCard(std::move(facture), [this]() {
            ++confirmedCalls;
            // The inner lambda captures nothing, so its coroutine needs nothing from the temporary
            // closure that dies with this statement.
            return QCoro::Task<>([]() -> QCoro::Task<> { co_return; }());
        }, script.sources());
        host->layout()->addWidget(card);
        flushEvents();
        return card;
    }
    // Waits for the load to end, whether it succeeded or failed; both cases are used below. A
    // timeout is reported, but the card is still returned.
    VexoPaymentCard* makeLoaded(FactureDetail facture)
    {
        VexoPaymentCard* card = make(std::move(facture));
        EXPECT_TRUE(waitUntil([&] { return !card->isLoadingProviders(); }));
        return card;
    }
    // Lists the messages currently in the window's overlay. The object name is checked first
    // because the cast to AppFeedbackOverlay is unchecked and the overlay can hold other widgets.
    QStringList toasts()
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            // Toasts and the success or error card alike.
            if (entry->objectName() == QLatin1String("feedbackToast") || entry->objectName() == QLatin1String("feedbackCard"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }
    // Returns null when the card has no such widget, which the tests use to prove that a part was
    // not built.
    template <typename T>
    static T* child(VexoPaymentCard* card, const char* name)
    {
        return card->findChild<T*>(QLatin1String(name));
    }

    // Declared before the window, so destroyed after it: a card that goes with the window can
    // still reach the script and the counter.
    ScriptedPayments script;
    int confirmedCalls = 0;
    MainWindow window;
    QWidget* host = nullptr;
};

} // namespace

// An invoice that cannot be paid shows nothing at all, not even its payment, and loads no provider.
TEST_F(VexoPaymentCardTest, ShowsNothingWhenTheInvoiceCannotBePaid)
{
    // A usable provider is on offer, so an empty card can only be due to the invoice.
    script.providers = {provider("cinetpay", "CinetPay")};
    // In turn: id zero, negative id, nothing left to pay, an unreadable amount, and a cancelled
    // status written in lower case.
    const std::vector<FactureDetail> cases = {openInvoice(0), openInvoice(-2), openInvoice(5, "0"),
                                              openInvoice(5, "abc"), openInvoice(5, "1500", "annulee")};
    for (FactureDetail facture : cases) {
        facture.paymentTransactions = {payment("PENDING")};
        VexoPaymentCard* card = make(facture);
        EXPECT_FALSE(card->canPay()) << facture.id << facture.resteAPayer << facture.statut;
        EXPECT_FALSE(card->isVisible());
        EXPECT_EQ(card->height(), 0);
        EXPECT_EQ(child<QWidget>(card, "paymentPanel"), nullptr);
        delete card;
    }
}

// An electronic provider is selected ahead of the manual one whatever their order in the list. The
// rest covers the labels, the empty list and a failed load.
TEST_F(VexoPaymentCardTest, ProvidersAndPreselection)
{
    struct Case {
        std::vector<PaymentProviderOption> providers;
        std::string selected;
    };
    const Case cases[] = {
        {{provider("manual", "Manuel"), provider("cinetpay", "CinetPay")}, "cinetpay"},
        {{provider("cinetpay", "CinetPay"), provider("manual", "Manuel")}, "cinetpay"},
        {{provider("flexpay", "Test Pay", true), provider("manual", "Manuel")}, "flexpay"},
    };
    for (const Case& c : cases) {
        script.providers = c.providers;
        VexoPaymentCard* card = makeLoaded(openInvoice());
        ASSERT_TRUE(card->selectedProvider().has_value());
        EXPECT_EQ(card->selectedProvider()->provider, c.selected);
        delete card;
    }
    // The script still holds the providers of the last case, so row 0 is the sandbox one and its
    // label ends with the test mark.
    VexoPaymentCard* card = makeLoaded(openInvoice());
    EXPECT_EQ(child<QComboBox>(card, "providerList")->itemText(0), "Test Pay  Test");
    EXPECT_EQ(child<QLabel>(card, "paymentTitle")->text(), "VEX/O  Paiement securise");
    // The text "1500" is shown with its thousands separated, as "1 500 FC".
    EXPECT_TRUE(child<QLabel>(card, "remainingLine")->text().startsWith("Reste a payer : 1 500 FC. Un paiement"));
    delete card;

    // An empty list is not a failure: a message appears, with neither a pay button nor a retry
    // button.
    script.providers.clear();
    card = makeLoaded(openInvoice());
    EXPECT_NE(child<QWidget>(card, "infoState"), nullptr);
    EXPECT_EQ(child<QPushButton>(card, "payButton"), nullptr);
    EXPECT_EQ(child<QPushButton>(card, "infoAction"), nullptr);
    delete card;

    // A failed load shows its text without the prefix, and "Reessayer" loads again.
    script.providersFailure = QStringLiteral("Exception: Une connexion est necessaire pour les paiements electroniques.");
    card = makeLoaded(openInvoice());
    EXPECT_EQ(child<QLabel>(card, "infoMessage")->text(), "Une connexion est necessaire pour les paiements electroniques.");
    script.providersFailure.reset();
    script.providers = {provider("cinetpay", "CinetPay")};
    // The click only starts the second load, so the test waits for a selected provider before it
    // looks for the pay button.
    child<QPushButton>(card, "infoAction")->click();
    ASSERT_TRUE(waitUntil([&] { return card->selectedProvider().has_value(); }));
    EXPECT_NE(child<QPushButton>(card, "payButton"), nullptr);
}

// Electronic provider: Mobile Money needs a number; the card channel sends none; the currency defaults to CDF.
TEST_F(VexoPaymentCardTest, InitiateAnElectronicPayment)
{
    BrowserStub& browser = BrowserStub::install(true);
    script.providers = {provider("cinetpay", "CinetPay", false, Json{{"currency", "USD"}})};
    VexoPaymentCard* card = makeLoaded(openInvoice());
    ASSERT_NE(child<QLineEdit>(card, "phoneField"), nullptr);
    EXPECT_TRUE(child<QLineEdit>(card, "phoneField")->isVisible());
    // Blanks count as no number: nothing is sent and one message is shown.
    card->phoneField()->setText("   ");
    testsupport::awaitTask(card->initiate());
    EXPECT_TRUE(script.initiations.empty());
    EXPECT_EQ(toasts().size(), 1);

    // The spaces around the number must be gone from the recorded request.
    card->phoneField()->setText(" +243990000000 ");
    script.initiated.checkoutUrl = "https://pay.example.cd/checkout/1";
    testsupport::awaitTask(card->initiate());
    ASSERT_EQ(script.initiations.size(), 1u);
    EXPECT_EQ(script.initiations[0].mobile, QString("+243990000000"));
    EXPECT_EQ(script.initiations[0].channel, "mobile_money");
    EXPECT_EQ(script.initiations[0].currency, "USD");
    // The amount sent is the invoice's remaining amount, "1500" read as a number.
    EXPECT_EQ(script.initiations[0].amount, 1500);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], QUrl("https://pay.example.cd/checkout/1"));
    EXPECT_FALSE(card->isBusy());
    ASSERT_TRUE(card->transaction().has_value());

    child<QPushButton>(card, "segment_card")->click();
    ASSERT_TRUE(waitUntil([&] { return card->method() == "card"; }));
    EXPECT_NE(child<QLabel>(card, "cardNote"), nullptr);
    delete card;
    // This provider has no settings, which is what brings out the default currency.
    script.providers = {provider("cinetpay", "CinetPay")};
    card = makeLoaded(openInvoice());
    card->setMethod("card");
    testsupport::awaitTask(card->initiate());
    // The script keeps the calls of the earlier card, so the latest one is at the back.
    EXPECT_EQ(script.initiations.back().mobile, std::nullopt);
    EXPECT_EQ(script.initiations.back().currency, "CDF");
}

// Only a strictly parsed http or https address is opened.
TEST_F(VexoPaymentCardTest, CheckoutAddressesRefused)
{
    BrowserStub& browser = BrowserStub::install(true);
    script.providers = {provider("cinetpay", "CinetPay")};
    VexoPaymentCard* card = makeLoaded(openInvoice());
    // The card channel needs no phone number, so each call gets as far as the checkout address.
    card->setMethod("card");
    for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "", "   "}) {
        script.initiated.checkoutUrl = address;
        testsupport::awaitTask(card->initiate());
        // A refused address must still release the busy state.
        EXPECT_FALSE(card->isBusy()) << address;
    }
    EXPECT_TRUE(browser.opened.empty());
    // The transaction returned before the failure stays shown.
    EXPECT_TRUE(card->transaction().has_value());
    EXPECT_NE(child<QWidget>(card, "transactionBlock"), nullptr);

    // A stub installed with false still records the address, so the attempt itself can be counted.
    BrowserStub& refusing = BrowserStub::install(false);
    script.initiated.checkoutUrl = "https://pay.example.cd/x";
    testsupport::awaitTask(card->initiate());
    EXPECT_EQ(refusing.opened.size(), 1u);
}

// Manual provider: no channel or phone; the channel "card" then the administrator's dialog at once.
TEST_F(VexoPaymentCardTest, ManualProviderConfirmsThroughTheDialog)
{
    script.providers = {provider("manual", "Manuel")};
    script.initiated = payment("AWAITING_MANUAL_CONFIRMATION", "manual");
    VexoPaymentCard* card = makeLoaded(openInvoice());
    EXPECT_EQ(child<QPushButton>(card, "segment_card"), nullptr);
    EXPECT_FALSE(card->phoneField()->isVisible());
    // Not awaited: initiate stays suspended while the dialog is open, and the test has to act on
    // that dialog.
    launchDetached(card->initiate());
    ASSERT_TRUE(waitUntil([] { return testsupport::openDialogOf<QDialog>() != nullptr; }));
    EXPECT_EQ(script.initiations.at(0).channel, "card");
    EXPECT_TRUE(card->isBusy());
    QDialog* dialog = testsupport::openDialogOf<QDialog>();
    auto* code = dialog->findChild<FormTextField*>(QStringLiteral("codeField"));
    // Too short a code: the dialog must stay open and no confirmation may be sent.
    code->edit()->setText("12");
    dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    flushEvents();
    ASSERT_NE(testsupport::openDialogOf<QDialog>(), nullptr);
    EXPECT_TRUE(script.confirmations.empty());
    // The code travels as text, so its leading zero must reach the service.
    code->edit()->setText("0420");
    dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    // The busy state lasts from the initiation through the dialog to the confirmation's answer.
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    EXPECT_EQ(script.confirmations, std::vector<QString>{"0420:pay-1"});
    EXPECT_EQ(confirmedCalls, 1);
}

// Both lookups are static, so the table needs no card. INITIATED and PENDING count as pending, and
// so does an unknown status such as SOMETHING; the provider then decides the action: confirm for
// manual, check for the others. An empty action means no button, as the card built at the end
// shows.
TEST_F(VexoPaymentCardTest, TransactionStatusTable)
{
    using Tone = VexoPaymentCard::Tone;
    struct Case {
        const char* status;
        const char* provider;
        Tone tone;
        const char* action;
    };
    const Case cases[] = {
        {"CONFIRMED", "cinetpay", Tone::confirmed, ""},
        {"AWAITING_MANUAL_CONFIRMATION", "manual", Tone::pending, "Confirmer le paiement"},
        {"PENDING", "cinetpay", Tone::pending, "Verifier le paiement"},
        {"INITIATED", "manual", Tone::pending, "Confirmer le paiement"},
        {"REVIEW_REQUIRED", "cinetpay", Tone::error, ""},
        {"FAILED", "cinetpay", Tone::error, ""},
        {"CANCELLED", "cinetpay", Tone::error, ""},
        {"EXPIRED", "cinetpay", Tone::error, ""},
        {"SOMETHING", "cinetpay", Tone::pending, "Verifier le paiement"},
    };
    for (const Case& c : cases) {
        const PaymentTransaction t = payment(c.status, c.provider);
        EXPECT_EQ(VexoPaymentCard::toneOf(t), c.tone) << c.status;
        EXPECT_EQ(VexoPaymentCard::actionOf(t), QLatin1String(c.action)) << c.status;
    }
    FactureDetail facture = openInvoice();
    facture.paymentTransactions = {payment("REVIEW_REQUIRED")};
    // No provider is scripted here, yet the invoice's own payment must still be shown.
    VexoPaymentCard* card = makeLoaded(facture);
    EXPECT_EQ(child<QLabel>(card, "transactionStatus")->text(), "Verification administrative requise");
    EXPECT_EQ(child<QLabel>(card, "transactionStatus")->property("toneColor").value<QColor>(), QColor(0xDC, 0x26, 0x26));
    EXPECT_EQ(child<QPushButton>(card, "transactionAction"), nullptr);
}

// Back in the foreground: one silent check for a shown unconfirmed payment; none when confirmed or busy.
TEST_F(VexoPaymentCardTest, ResumeChecksSilently)
{
    script.providers = {provider("cinetpay", "CinetPay")};
    FactureDetail facture = openInvoice();
    // EXPIRED has the error tone and no button, but it is not confirmed, so coming back still
    // checks it.
    facture.paymentTransactions = {payment("EXPIRED")};
    VexoPaymentCard* card = makeLoaded(facture);
    script.refreshed = payment("PENDING");
    AppLifecycle::instance().notifyResumed();
    ASSERT_TRUE(waitUntil([&] { return script.refreshes.size() == 1; }));
    // The wait above ends when the request is recorded; this lets its answer reach the card.
    flushEvents();
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(card->transaction()->status, "PENDING");

    // Holds the next answer so that the card is still busy when the application resumes. The count
    // of 2 is the automatic check plus this explicit one; resuming adds none.
    script.gate.close();
    launchDetached(card->refreshPayment());
    // A QCoro task runs at once up to its first wait, so the card is already busy here.
    EXPECT_TRUE(card->isBusy());
    AppLifecycle::instance().notifyResumed();
    EXPECT_EQ(script.refreshes.size(), 2u);
    script.gate.release();
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));

    // A confirmation reloads the detail; after that no check on return.
    script.refreshed = payment("CONFIRMED");
    testsupport::awaitTask(card->refreshPayment());
    EXPECT_EQ(confirmedCalls, 1);
    AppLifecycle::instance().notifyResumed();
    flushEvents();
    // The third request is the explicit refresh just above; resuming after the confirmation added
    // none.
    EXPECT_EQ(script.refreshes.size(), 3u);
}

// A card closed while its request runs touches nothing when the answer comes.
TEST_F(VexoPaymentCardTest, ClosedMidRequest)
{
    script.providers = {provider("cinetpay", "CinetPay")};
    FactureDetail facture = openInvoice();
    facture.paymentTransactions = {payment("PENDING")};
    VexoPaymentCard* card = makeLoaded(facture);
    script.gate.close();
    // CONFIRMED is the answer that would call the confirmation callback on a living card, so a
    // count of zero proves the answer was dropped.
    script.refreshed = payment("CONFIRMED");
    launchDetached(card->refreshPayment());
    delete card;
    script.gate.release();
    flushEvents();
    // A second round runs whatever the first one queued.
    flushEvents();
    EXPECT_EQ(confirmedCalls, 0);
    EXPECT_TRUE(toasts().isEmpty());
}

// The detail rebuilding the card: the same invoice keeps another payment shown; a new invoice takes its own.
TEST_F(VexoPaymentCardTest, NewInvoiceRules)
{
    script.providers = {provider("cinetpay", "CinetPay")};
    FactureDetail facture = openInvoice();
    facture.paymentTransactions = {payment("PENDING", "cinetpay", "pay-1")};
    VexoPaymentCard* card = makeLoaded(facture);
    // Same invoice id but another uuid: the payment already shown, pay-1, must stay.
    facture.paymentTransactions = {payment("FAILED", "cinetpay", "pay-2")};
    card->setFacture(facture);
    EXPECT_EQ(card->transaction()->paymentUuid, "pay-1");
    // Same uuid as the one shown, so its new status is taken over.
    facture.paymentTransactions = {payment("FAILED", "cinetpay", "pay-1")};
    card->setFacture(facture);
    EXPECT_EQ(card->transaction()->status, "FAILED");
    // Invoice 6 has no payment, so the one kept from invoice 5 must disappear.
    FactureDetail other = openInvoice(6);
    card->setFacture(other);
    EXPECT_FALSE(card->transaction().has_value());
}
