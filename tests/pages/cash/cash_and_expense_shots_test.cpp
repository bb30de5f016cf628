/*
 * Paints the three cash screens and the three creation dialogs from made-up data, with no service
 * or database behind them. For the screens, the test fills a page's Sources with coroutines that
 * wait, throw, return nothing or return fixed rows, pushes the page into a fresh main window, lets
 * it settle and has the picture checked for the texts of expectedOn(). The dialogs share one later
 * window and are grabbed after a click on save, so that their messages show. The fixed rows and
 * the expected texts depend on each other: changing a label, an amount or an active flag can
 * change what a screen must show.
 */
#include "pages/cash/mouvement_dialog.h"
#include "pages/cash/mouvements_caisse_page.h"
#include "pages/expenses/categorie_dialog.h"
#include "pages/expenses/depense_categories_page.h"
#include "pages/expenses/depense_dialog.h"
#include "pages/expenses/depenses_page.h"

#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/open_dialog.h"
#include "support/screen_shot.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/form_text_field.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>

namespace {

// hold keeps a fetch waiting for good; fail, empty and full let it end at once, so each value
// leads to one state of the screen.
enum class CashScreenOutcome { hold, fail, empty, full };

// Builds a fetcher that plays one outcome for whatever row type the page asks. The rows are copied
// into the closure, while the timer is a bare pointer that must outlive the pages waiting on it.
template <typename T>
std::function<QCoro::Task<std::vector<T>>()> cashScreenFetcher(CashScreenOutcome outcome, std::vector<T> full, QTimer* never)
{
    return [outcome, full, never]() -> QCoro::Task<std::vector<T>> {
        // The awaited timer is not started by the test, so its timeout does not come and the page
        // stays in its loading state.
        if (outcome == CashScreenOutcome::hold)
            co_await qCoro(never, &QTimer::timeout);
        // Thrown inside the coroutine, the error reaches the page when it awaits the task, as a
        // failed request would.
        if (outcome == CashScreenOutcome::fail)
            throw std::runtime_error("NETWORK_DOWN");
        // Both remaining outcomes end here: full gives the captured rows, empty a list without
        // any.
        co_return outcome == CashScreenOutcome::full ? full : std::vector<T>{};
    };
}

template <typename T>
std::function<QCoro::Task<std::vector<T>>()> nothing()
{
    return []() -> QCoro::Task<std::vector<T>> { co_return std::vector<T>{}; };
}

// The uuids c-1 to c-3 are the ones the movement and expense rows refer to, so keep them in step.
std::vector<Caisse> cashScreenCaisses()
{
    std::vector<Caisse> out;
    const char* names[] = {"Caisse principale", "Depot Gombe", "Boutique Limete"};
    for (int i = 0; i < 3; ++i) {
        Caisse c;
        c.id = i + 1;
        c.nom = names[i];
        c.caisseUuid = "c-" + std::to_string(i + 1);
        out.push_back(c);
    }
    return out;
}

std::vector<MouvementCaisse> someMouvements()
{
    struct Row {
        const char* type;
        const char* montant;
        const char* libelle;
        const char* motif;
        const char* caisse;
    };
    // The amounts form a closed day: 45000 - 12500 - 3000 + 50000 - 250 = 79250, the amount of the
    // closing row. The register "inconnue" matches none of the three built above, which puts a row
    // with an unknown register in the picture.
    const Row rows[] = {
        {"ENCAISSEMENT_VENTE", "45000", "Vente FAC-0012", "", "c-1"},
        {"DECAISSEMENT_DEPENSE", "12500", "", "", "c-1"},
        {"SORTIE", "3000", "", "Achat de sacs", "c-2"},
        {"OUVERTURE", "50000", "Fond de caisse", "Ouverture du matin", "c-3"},
        {"AJUSTEMENT", "-250", "", "Ecart de comptage", "inconnue"},
        {"FERMETURE", "79250", "", "Cloture du soir", "c-1"},
    };
    std::vector<MouvementCaisse> out;
    int day = 12;
    for (const Row& row : rows) {
        MouvementCaisse m;
        m.type = row.type;
        m.montant = row.montant;
        // An empty text in the table means the field is left unset, not set to an empty string;
        // the reason below follows the same rule.
        if (*row.libelle)
            m.libelle = row.libelle;
        if (*row.motif)
            m.motif = row.motif;
        m.caisseUuid = row.caisse;
        m.dateMouvement = "2026-12-" + std::to_string(day--) + "T17:30:00";
        out.push_back(m);
    }
    return out;
}

std::vector<DepenseCategorie> someCategories()
{
    std::vector<DepenseCategorie> out;
    const char* names[] = {"Carburant", "Loyer", "Fournitures", "Maintenance", "Archives"};
    const char* descriptions[] = {"Groupe electrogene et livraisons", "", "Papier, encre, sacs", "", "Anciennes depenses"};
    for (int i = 0; i < 5; ++i) {
        DepenseCategorie c;
        c.id = i + 1;
        // The uuids count from 0 and the ids from 1, so "cat-0" belongs to id 1. The expenses
        // refer to categories by id.
        c.depenseCategorieUuid = "cat-" + std::to_string(i);
        c.nom = names[i];
        if (*descriptions[i])
            c.description = descriptions[i];
        // Only index 4, "Archives", is inactive, which gives the 4 active categories that
        // expectedOn() looks for.
        c.active = i != 4;
        out.push_back(c);
    }
    return out;
}

std::vector<Depense> someDepenses()
{
    struct Row {
        const char* reference;
        const char* statut;
        const char* sync;
        const char* motif;
        const char* montant;
        std::int64_t categorie;
        const char* caisse;
        const char* beneficiaire;
    };
    // The rows mix statuses and sync states with gaps: the third has no register or payee, the
    // last no reference, no category (0), an unknown register and an amount with a decimal comma.
    const Row rows[] = {
        {"DEP-1765780000", "BROUILLON", "pending", "Carburant du groupe", "12500", 1, "c-1", "Station Total"},
        {"F-2026-118", "VALIDEE", "synced", "Loyer de decembre", "350000", 2, "c-1", "M. Kabeya"},
        {"F-2026-117", "ANNULEE", "synced", "Doublon de saisie", "4000", 3, "", ""},
        {"", "BROUILLON", "failed", "Rames de papier", "18000,5", 0, "inconnue", ""},
    };
    std::vector<Depense> out;
    int day = 14;
    for (const Row& row : rows) {
        Depense d;
        d.id = day;
        d.depenseUuid = "d-" + std::to_string(day);
        d.reference = row.reference;
        d.statut = row.statut;
        d.syncStatus = row.sync;
        d.motif = row.motif;
        d.montant = row.montant;
        // Category 0 stands for none and leaves the id unset; 1 to 3 are ids made by
        // someCategories().
        if (row.categorie > 0)
            d.depenseCategorieId = row.categorie;
        if (*row.caisse)
            d.caisseUuid = row.caisse;
        if (*row.beneficiaire)
            d.beneficiaire = row.beneficiaire;
        // The day is lowered last, so the id, uuid and date of a row share one number: 14 for the
        // first row, 11 for the fourth.
        d.dateDepense = "2026-12-" + std::to_string(day--);
        out.push_back(d);
    }
    return out;
}

// What each screen must show in each state: its loader's text, its rows'
// totals or names, its empty message.
QStringList expectedOn(int screen, CashScreenOutcome outcome)
{
    switch (outcome) {
    case CashScreenOutcome::hold:
        return {screen == 0 ? "Chargement des mouvements" : screen == 1 ? "Chargement des depenses" : QString()};
    case CashScreenOutcome::full:
        return {screen == 0 ? "Entrees :" : screen == 1 ? "Loyer de decembre" : "Actives : 4"};
    case CashScreenOutcome::empty:
        return {screen == 1 ? "Aucune depense trouvee" : screen == 2 ? "Aucune categorie trouvee" : QString()};
    case CashScreenOutcome::fail:
        // No text is required of a failed screen; the shot is still taken and checked.
        return {};
    }
    return {};
}

void settleScreen()
{
    // The condition is never true, so this waits out its 300 ms; the result is ignored on purpose,
    // as no single signal marks the end for every outcome.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
}

} // namespace

// The cash movements, expenses and expense categories screens in their four
// states at 800×800, and the three creation dialogs with their messages at 1280×800:
// each paints, cuts no text and shows its state (pictures into
// $TIRAVEND_SHOTS_DIR when set).
TEST(CashAndExpenseShots, GrabStates)
{
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    // Declared outside the loop so that it outlives each window whose page waits on it.
    QTimer never;
    const std::vector<std::pair<CashScreenOutcome, QString>> outcomes = {
        {CashScreenOutcome::hold, "loading"}, {CashScreenOutcome::fail, "failed"}, {CashScreenOutcome::empty, "empty"},
        {CashScreenOutcome::full, "full"}};
    for (const auto& [outcome, name] : outcomes) {
        for (int screen = 0; screen < 3; ++screen) {
            MainWindow window;
            // Narrow enough for the header's chips to stand under its title (side by
            // side at 1280 they are squeezed in the test's default font).
            window.resize(800, 800);
            window.show();
            QWidget* page = nullptr;
            QString prefix;
            if (screen == 0) {
                MouvementsCaissePage::Sources s;
                // The device's lists stay empty so that the fetched outcome alone decides the
                // state. With local movements a failed refresh would keep the cards instead of
                // showing the error.
                s.caissesLocal = nothing<Caisse>();
                s.mouvementsLocal = nothing<MouvementCaisse>();
                s.caisses = cashScreenFetcher<Caisse>(outcome, cashScreenCaisses(), &never);
                s.mouvements = cashScreenFetcher<MouvementCaisse>(outcome, someMouvements(), &never);
                page = new MouvementsCaissePage(s);
                prefix = QStringLiteral("mouvements");
            } else if (screen == 1) {
                DepensesPage::Sources s;
                s.depenses = cashScreenFetcher<Depense>(outcome, someDepenses(), &never);
                s.categories = cashScreenFetcher<DepenseCategorie>(outcome, someCategories(), &never);
                s.caisses = cashScreenFetcher<Caisse>(outcome, cashScreenCaisses(), &never);
                page = new DepensesPage(s);
                prefix = QStringLiteral("depenses");
            } else {
                DepenseCategoriesPage::Sources s;
                s.categories = cashScreenFetcher<DepenseCategorie>(outcome, someCategories(), &never);
                page = new DepenseCategoriesPage(s);
                prefix = QStringLiteral("categories");
            }
            // Pushed without waiting, since the task of a push lasts until the page is left.
            launchDetached(window.navigator()->push(page));
            settleScreen();
            testsupport::checkShot(window, prefix + "_" + name, expectedOn(screen, outcome));
        }
    }

    MainWindow window;
    window.resize(1280, 800);
    window.show();
    // The dialogs take the current page as parent, so the stack needs a page before they are
    // built.
    window.navigator()->setHome(new QWidget);
    const auto grabDialog = [&](RecordDialog* dialog, const QString& name) {
        // The dialog is passed as a parameter, which the coroutine frame keeps; a capture would
        // die with this temporary lambda while run() is still suspended.
        launchDetached([](RecordDialog* d) -> QCoro::Task<> { co_await d->run(); }(dialog));
        settleScreen();
        // Saving an incomplete form brings up the messages to be painted and leaves the dialog
        // open for the shot.
        dialog->saveButton()->click();
        settleScreen();
        testsupport::checkShot(*dialog, name);
        // Cancelling lets run() end before the next dialog opens over the same page.
        dialog->cancelButton()->click();
        settleScreen();
    };
    auto* mouvement = new MouvementDialog(cashScreenCaisses(), {}, window.navigator()->currentPage());
    // A word in place of a number makes the amount unreadable, so the picture shows the invalid
    // amount message rather than the one for a blank field.
    mouvement->findChild<FormTextField*>(QStringLiteral("montantField"))->setText(QStringLiteral("douze"));
    grabDialog(mouvement, QStringLiteral("mouvement_dialog"));
    grabDialog(new DepenseDialog(someCategories(), cashScreenCaisses(), {}, window.navigator()->currentPage()),
               QStringLiteral("depense_dialog"));
    grabDialog(new CategorieDialog({}, window.navigator()->currentPage()), QStringLiteral("categorie_dialog"));
}
