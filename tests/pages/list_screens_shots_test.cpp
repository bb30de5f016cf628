/*
 * Renders the CaissesPage and ClientsPage lists and their two creation forms in a real window and
 * hands each picture to testsupport::checkShot. fetcher turns an Outcome into the load function a
 * list receives, so both lists go through the same four states with their own row type. Two
 * widths, four outcomes and two lists give 16 shots; the searches on empty lists add 4 and the
 * forms 4, 24 in all. Every shot has its own window, and the page is pushed without being awaited.
 */
#include "pages/cash/caisse_create_page.h"
#include "pages/cash/caisses_page.h"
#include "pages/clients/client_create_page.h"
#include "pages/clients/clients_page.h"

#include "core/utils/async_task.h"
#include "services/caisse_service.h"
#include "services/client_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "support/screen_shot.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "widgets/form_text_field.h"
#include "widgets/search_field.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

enum class Outcome { hold, fail, empty, full };

// The rows are copied into the returned function, but the timer is only pointed to: it must
// outlive the page and never be started, or the loading state would end. On fail the exception
// leaves through the task, as it would from a real load.
template <typename T>
std::function<QCoro::Task<std::vector<T>>()> fetcher(Outcome outcome, std::vector<T> full, QTimer* never)
{
    return [outcome, full, never]() -> QCoro::Task<std::vector<T>> {
        if (outcome == Outcome::hold)
            co_await qCoro(never, &QTimer::timeout);
        if (outcome == Outcome::fail)
            throw std::runtime_error("NETWORK_DOWN");
        co_return outcome == Outcome::full ? full : std::vector<T>{};
    };
}

std::vector<Caisse> someCaisses()
{
    std::vector<Caisse> out;
    const char* names[] = {"Caisse principale", "Depot Gombe", "Boutique Limete", "Caisse du soir", "Annexe"};
    for (int i = 0; i < 5; ++i) {
        Caisse c;
        c.id = i + 1;
        c.nom = names[i];
        // Row 3 has no code and row 4 is inactive, so both variants appear in the full list.
        c.code = i == 3 ? "" : "C" + std::to_string(i + 1);
        c.soldeInitial = "100.00";
        // One decimal here against two in the initial balance: row 0 gives "1250.5" beside
        // "100.00".
        c.soldeActuel = std::to_string(1250 * (i + 1)) + ".5";
        c.active = i != 4;
        out.push_back(c);
    }
    return out;
}

std::vector<Client> someClients()
{
    std::vector<Client> out;
    const char* names[] = {"Awa Mbala", "Binta Kasongo", "Chantal Ilunga", "", "Didier Tshibanda", "Esther Mukendi"};
    // The conditions below leave different gaps. Row 0 has everything, row 1 only a name, row 2 is
    // inactive, row 3 has an email and an address but no name or phone, and row 5 has no phone or
    // email.
    for (int i = 0; i < 6; ++i) {
        Client c;
        c.id = i + 1;
        c.nom = names[i];
        c.clientUuid = "u-" + std::to_string(i);
        if (i % 2 == 0)
            c.telephone = "+243 99 100 00" + std::to_string(i);
        if (i % 3 == 0)
            c.email = "client" + std::to_string(i) + "@exemple.cd";
        if (i != 1)
            c.adresse = "Gombe, avenue " + std::to_string(10 + i);
        c.actif = i != 2;
        out.push_back(c);
    }
    return out;
}

} // namespace

// Grabs both lists in their four states and the two creation forms with their
// messages, at 1280×800 and 700×800, into $TIRAVEND_SHOTS_DIR (saved only when it is set).
TEST(ListScreensShots, GrabStates)
{
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    CaisseService caisseService;
    ClientService clientService;
    // Declared outside the loops so that every held load can wait on it.
    QTimer never;
    const std::vector<std::pair<Outcome, QString>> outcomes = {
        {Outcome::hold, "loading"}, {Outcome::fail, "failed"}, {Outcome::empty, "empty"}, {Outcome::full, "full"}};
    for (const int width : {1280, 700}) {
        const QString size = QString::number(width);
        for (const auto& [outcome, name] : outcomes) {
            for (const bool clients : {false, true}) {
                MainWindow window;
                window.resize(width, 800);
                window.show();
                QWidget* page = nullptr;
                // The second function answers true for clients and false for caisses, so the two
                // lists are drawn under opposite answers.
                if (clients)
                    page = new ClientsPage({fetcher<Client>(outcome, someClients(), &never),
                                            []() -> QCoro::Task<bool> { co_return true; }});
                else
                    page = new CaissesPage({fetcher<Caisse>(outcome, someCaisses(), &never),
                                            []() -> QCoro::Task<bool> { co_return false; }});
                launchDetached(window.navigator()->push(page));
                // The condition never holds, so the event loop simply runs for 300 ms before the
                // shot.
                testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
                const QString prefix = clients ? QStringLiteral("clients") : QStringLiteral("caisses");
                testsupport::checkShot(window, prefix + "_" + name + "_" + size);
                if (outcome == Outcome::empty) {
                    // Typing a search into a list without rows gives a second empty view. The
                    // field is used without a null check, so the page must keep it when it has no
                    // rows.
                    page->findChild<SearchField*>()->setText(QStringLiteral("introuvable"));
                    testsupport::flushEvents();
                    testsupport::checkShot(window, prefix + "_empty_search_" + size);
                }
            }
        }
        for (const bool clients : {false, true}) {
            MainWindow window;
            window.resize(width, 800);
            window.show();
            // The two page types have no common pointer type for the conditional, so one side is
            // cast to QWidget* and the other converts to it.
            QWidget* form = clients ? static_cast<QWidget*>(new ClientCreatePage(clientService)) : new CaisseCreatePage(caisseService);
            launchDetached(window.navigator()->push(form));
            testsupport::flushEvents();
            // Letters in an amount field, to bring up that field's message as well.
            if (!clients)
                form->findChild<FormTextField*>("soldeField")->setText(QStringLiteral("douze"));
            // Return is pressed in the name field while it is still empty, which submits the form
            // as a keyboard user would and brings up its messages.
            QTest::keyClick(form->findChild<FormTextField*>("nomField")->edit(), Qt::Key_Return);
            testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
            testsupport::checkShot(window, (clients ? QStringLiteral("client") : QStringLiteral("caisse")) + "_form_" + size);
        }
    }
}
