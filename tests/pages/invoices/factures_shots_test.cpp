/*
 * Renders the invoice history and the invoice detail page inside a real MainWindow and hands each
 * result to testsupport::checkShot. The data comes from lambdas placed in each page's Sources, so
 * a state is chosen by how its coroutine behaves: it waits forever, throws, returns no sales or
 * returns seven. Each pass builds its own window, pushes the page without awaiting it, runs the
 * event loop for a fixed time and then takes the shot. The detail pass also writes the
 * process-wide facturation settings before it builds the page.
 */
#include "pages/invoices/facture_detail_page.h"
#include "pages/invoices/factures_page.h"
#include "pages/invoices/vexo_payment_card.h"

#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/open_dialog.h"
#include "support/screen_shot.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/form_text_area.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>

namespace {

// Chosen per pass and read inside the fetchAll lambda; fail also makes isOnline answer false.
enum class SalesOutcome { hold, fail, empty, full };

std::vector<Facture> someSales()
{
    std::vector<Facture> out;
    const char* statuses[] = {"PAYEE", "LOCAL", "ANNULEE", "VALIDEE", "en_attente", "failed", "PAYEE"};
    const char* clients[] = {"Awa Mbala", "", "Chantal Ilunga", "Didier Tshibanda", "Esther Mukendi", "Binta", "Fiston"};
    for (int i = 0; i < 7; ++i) {
        Facture f;
        // Row 1 is the odd one: negative id, no number, no client name and status LOCAL. The
        // others are regular, so i = 3 gives id 13 and number FV-2026-0013.
        f.id = i == 1 ? -4 : i + 10;
        f.numero = i == 1 ? "" : "FV-2026-00" + std::to_string(i + 10);
        f.statut = statuses[i];
        f.clientNom = clients[i];
        // The modulo keeps the last digit of the day to one character; with seven rows the days
        // run from 10 to 16.
        f.dateFacture = "2026-12-1" + std::to_string(i % 9) + "T09:30:00";
        f.total = std::to_string(1250 * (i + 1)) + ".50";
        out.push_back(f);
    }
    return out;
}

FactureDetail pendingDetail()
{
    FactureDetail d;
    d.id = 12;
    d.numero = "FV-2026-0012";
    d.dateFacture = "2026-12-14T16:05:00";
    d.statut = "VALIDEE";
    d.clientNom = "Awa Mbala";
    d.observation = "Livraison a domicile";
    d.sousTotal = "10000.00";
    d.taxe = "1600.00";
    d.total = "11600.00";
    d.montantPaye = "5000.00";
    d.resteAPayer = "6600.00";
    for (int i = 0; i < 3; ++i) {
        FactureLine line;
        line.designation = std::vector<std::string>{"Savon vert 400 g", "Huile de palme 1 L", "Riz parfume 5 kg"}[std::size_t(i)];
        line.quantite = i == 1 ? "1,5" : "2";
        line.prixUnitaire = "2000";
        line.totalLigne = i == 1 ? "3000" : "4000";
        d.lignes.push_back(line);
    }
    PaymentTransaction t;
    t.paymentUuid = "pay-1";
    t.provider = "cinetpay";
    t.merchantReference = "TV-12-8841";
    t.status = "PENDING";
    d.paymentTransactions = {t};
    return d;
}

// Only the provider list is scripted. The shots never start, check or confirm a payment, so the
// other functions keep their defaults.
VexoPaymentCard::Sources paymentSources()
{
    VexoPaymentCard::Sources s;
    s.fetchProviders = []() -> QCoro::Task<PaymentProviderAvailability> {
        PaymentProviderAvailability a;
        PaymentProviderOption cinetpay;
        cinetpay.provider = "cinetpay";
        cinetpay.displayName = "CinetPay";
        cinetpay.sandbox = true;
        PaymentProviderOption manual;
        manual.provider = "manual";
        manual.displayName = "Paiement manuel";
        a.providers = {cinetpay, manual};
        co_return a;
    };
    return s;
}

} // namespace

// The history in its four states at 800×800, the detail at 1280 and 800 wide
// with a pending payment, and the cancellation dialog with its message: each
// paints, cuts no text and shows its state (pictures into $TIRAVEND_SHOTS_DIR
// when set).
TEST(FacturesShots, GrabStates)
{
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    // Never started, so a coroutine awaiting its timeout stays suspended. It is declared before
    // the loop to outlive each window that uses it.
    QTimer never;
    const std::vector<std::pair<SalesOutcome, QString>> outcomes = {
        {SalesOutcome::hold, "loading"}, {SalesOutcome::fail, "failed"}, {SalesOutcome::empty, "empty"},
        {SalesOutcome::full, "full"}};
    for (const auto& [outcome, name] : outcomes) {
        MainWindow window;
        // Narrow enough for the header's chips to stand under its title (side by
        // side at 1280 they can be squeezed in the test's default font).
        window.resize(800, 800);
        window.show();
        FacturesPage::Sources sources;
        // No cached page, so what is shown depends on fetchAll alone.
        sources.readCached = []() -> QCoro::Task<std::optional<FacturePageData>> { co_return std::nullopt; };
        sources.isOnline = [outcome]() -> QCoro::Task<bool> { co_return outcome != SalesOutcome::fail; };
        sources.fetchAll = [outcome, &never](bool) -> QCoro::Task<FacturePageData> {
            if (outcome == SalesOutcome::hold)
                co_await qCoro(&never, &QTimer::timeout);
            if (outcome == SalesOutcome::fail)
                throw std::runtime_error("SocketException: connection refused");
            FacturePageData page;
            if (outcome == SalesOutcome::full)
                page.items = someSales();
            co_return page;
        };
        launchDetached(window.navigator()->push(new FacturesPage(sources)));
        // The condition is never true, so this is a plain 300 ms pause in which the page loads and
        // paints.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        // "Tickets 7" counts the rows of someSales, so the two change together. The failed state
        // expects no particular text, but its shot is still checked.
        const QStringList expected = outcome == SalesOutcome::full ? QStringList{"Tickets 7"}
            : outcome == SalesOutcome::empty                      ? QStringList{"Aucune vente trouvee"}
            : outcome == SalesOutcome::hold                       ? QStringList{"Chargement des ventes"}
                                                                  : QStringList{};
        testsupport::checkShot(window, "factures_" + name + "_800", expected);
    }
    for (const int width : {1280, 800}) {
        MainWindow window;
        window.resize(width, 800);
        window.show();
        FactureDetailPage::Sources sources;
        sources.fetchDetail = [](qint64) -> QCoro::Task<FactureDetail> { co_return pendingDetail(); };
        sources.cancel = [](QString, qint64, QString) -> QCoro::Task<FactureDetail> { co_return pendingDetail(); };
        sources.refreshSettings = []() -> QCoro::Task<> { co_return; };
        sources.payments = paymentSources();
        // Copies the current settings, changes one flag and waits for the write, so the page is
        // built with an administrator code already configured.
        FacturationSettings settings = SettingsService::instance().facturation();
        settings.adminCodeConfigured = true;
        testsupport::awaitTask(SettingsService::instance().setFacturation(settings, false));
        auto* page = new FactureDetailPage(12, sources);
        launchDetached(window.navigator()->push(page));
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(400));
        testsupport::checkShot(window, "facture_detail_" + QString::number(width), {"Vente FV-2026-0012", "Awa Mbala", "Livraison a domicile"});
        if (width == 1280) {
            // Not awaited, because the call stays open as long as its dialog does. The page's
            // facture is dereferenced, so the detail must have loaded during the pause above.
            launchDetached(page->cancelSale(*page->facture()));
            testsupport::waitUntil([] { return testsupport::openDialogOf<QDialog>() != nullptr; });
            QDialog* dialog = testsupport::openDialogOf<QDialog>();
            // The dialog must still be open after the click with this short reason, since it is
            // photographed and rejected below.
            dialog->findChild<FormTextArea*>(QStringLiteral("reasonField"))->setText(QStringLiteral("abc"));
            dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
            testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
            testsupport::checkShot(*dialog, "facture_cancel_dialog");
            // Closing the dialog lets cancelSale go on, and the flush gives it its turn before the
            // window is destroyed.
            dialog->reject();
            testsupport::flushEvents();
        }
    }
}
