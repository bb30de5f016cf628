/*
 * Drives the client create and detail screens inside a real main window and checks what they send,
 * what they return and which messages appear. Most tests hand the form scripted writes that log
 * every call and give a preset answer; the last one uses the real client service offline. A page
 * is pushed in a detached coroutine that puts its closing value in a shared result, so a test acts
 * on the page, waits for that result or a toast, then reads the log. The result must be emptied
 * before a second page is opened, or that page looks closed from the start.
 */
#include "pages/clients/client_create_page.h"
#include "pages/clients/client_detail_page.h"
#include "pages/clients/clients_page.h"

#include "core/utils/async_task.h"
#include "services/business_service_fixture.h"
#include "services/client_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/form_text_field.h"
#include "widgets/list_screen_body.h"
#include "widgets/message_loader_service.h"
#include "widgets/responsive_row.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <stdexcept>

using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

// Suspended until the page leaves the stack, so a filled optional means "closed" and the QVariant
// inside is what the page returned. The shared pointer is taken by value, which keeps the target
// alive for as long as the coroutine can still write to it.
QCoro::Task<> pushClientPage(NavigationStack* stack, QWidget* page, std::shared_ptr<std::optional<QVariant>> result)
{
    *result = co_await stack->push(page);
}

// Records every write and answers as scripted.
struct RecordingClientWrites {
    // One entry per call, in call order: the action with its id, such as "update 7", then the map
    // sent.
    std::vector<std::pair<QString, Json>> calls;
    // Filled by default, which the form takes as success; resetting it makes create answer with no
    // client.
    std::optional<Client> created = Client{};
    // Shared by update and remove, so a test that sets it to false has both refused.
    bool answer = true;

    // The functions hold a pointer to this recorder, so it must stay alive and in place while a
    // form can call them. They read the answers at call time, which lets a test change them after
    // the page is open.
    ClientForm::Writes writes()
    {
        ClientForm::Writes w;
        w.create = [this](Json map) -> QCoro::Task<std::optional<Client>> {
            calls.emplace_back("create", map);
            co_return created;
        };
        w.update = [this](qint64 id, Json map) -> QCoro::Task<bool> {
            calls.emplace_back("update " + QString::number(id), map);
            co_return answer;
        };
        w.remove = [this](qint64 id) -> QCoro::Task<bool> {
            // A delete carries no map; the null value only fills the second half of the pair.
            calls.emplace_back("delete " + QString::number(id), Json());
            co_return answer;
        };
        return w;
    }
};

// The lower-case name is deliberate in its effect: an avatar "A" beside the title "awa" shows that
// only the avatar is capitalised. Id 0 gives a client that is only local.
Client knownClient(std::int64_t id)
{
    Client c;
    c.id = id;
    c.nom = "awa";
    c.telephone = "0990";
    c.actif = true;
    return c;
}

// Window, result and lookups shared by both fixtures. The set-up is done in the constructor and
// not in SetUp(), so this class can be a second base beside any test fixture.
class FormScreens {
public:
    FormScreens()
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.resize(1280, 800);
        window.show();
        window.navigator()->setHome(new QWidget);
    }

    template <typename Page>
    Page* open(Page* page)
    {
        // The push ends only when the page closes, so waiting for it here would never return. It
        // is launched detached, and the flush then lets the new page settle before the test
        // touches it.
        launchDetached(pushClientPage(window.navigator(), page, result));
        flushEvents();
        return page;
    }

    // Looks up by object name and gives null when nothing matches. Callers use the pointer
    // unchecked, so these names must stay equal to those the pages set.
    static FormTextField* field(QWidget* page, const char* name) { return page->findChild<FormTextField*>(QLatin1String(name)); }
    static AppButton* button(QWidget* page, const char* name) { return page->findChild<AppButton*>(QLatin1String(name)); }
    // With no card up the text is empty, so a comparison fails as a plain mismatch.
    static QString card()
    {
        AppFeedbackOverlay* current = AppFeedbackService::instance().currentCard();
        return current != nullptr ? current->message() : QString();
    }
    // Overlay entries are told apart by object name, and the cast relies on that name being given
    // to AppFeedbackOverlay objects alone.
    QStringList toasts()
    {
        QStringList out;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                out << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return out;
    }
    // Looks only at the outer optional: a cancelled form, which returns an invalid QVariant,
    // counts as closed too.
    bool closed() const { return result->has_value(); }

    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
    // Declared before the window, so it is destroyed after the window and the pages that use it.
    ClientService clientService;
    MainWindow window;
};

class ClientFormsTest : public ::testing::Test, public FormScreens {
protected:
    RecordingClientWrites recorder;
};

} // namespace

// A blank name is refused; the map has every key in order, trimmed, with empty texts kept.
TEST_F(ClientFormsTest, CreateValidatesAndSendsTheMap)
{
    auto* page = open(new ClientCreatePage(recorder.writes()));
    // Spaces alone must fail like an empty name, which shows that the check works on the trimmed
    // text.
    field(page, "nomField")->setText("   ");
    button(page, "submitButton")->click();
    flushEvents();
    EXPECT_EQ(field(page, "nomField")->errorText(), "Le nom est obligatoire");
    EXPECT_TRUE(recorder.calls.empty());

    field(page, "nomField")->setText("  Awa  ");
    field(page, "emailField")->setText(" awa@exemple.cd ");
    QTest::keyClick(field(page, "emailField")->edit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    ASSERT_EQ(recorder.calls.size(), 1u);
    // Comparing the dumped text, not the parsed values, also catches a change in key order.
    EXPECT_EQ(recorder.calls[0].second.dump(),
              R"({"nom":"Awa","telephone":"","email":"awa@exemple.cd","adresse":"","actif":true})");
    // The first star opens the shared pointer, the second the optional.
    EXPECT_EQ(**result, QVariant(true));
    EXPECT_EQ(card(), "Client enregistre");
}

// Keyboard only: Tab goes name, phone, e-mail, address, then the switch; Enter in the address submits.
TEST_F(ClientFormsTest, KeyboardGoesThroughEveryFieldThenTheSwitch)
{
    auto* page = open(new ClientCreatePage(recorder.writes()));
    QLineEdit* nom = field(page, "nomField")->edit();
    nom->setFocus();
    QTest::keyClicks(nom, "Awa");
    for (const char* next : {"telephoneField", "emailField", "adresseField"}) {
        // The key goes to whatever has the focus, so each step starts where the last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), field(page, next)->edit()) << next;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->findChild<QCheckBox*>("activeSwitch"));
    // The focus is on the switch by now, so the keys are sent to the address field directly.
    QTest::keyClicks(field(page, "adresseField")->edit(), "Gombe");
    QTest::keyClick(field(page, "adresseField")->edit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].second["adresse"], "Gombe");
}

// No client back: an error toast, the form stays with what was typed.
TEST_F(ClientFormsTest, RefusedCreateKeepsForm)
{
    recorder.created.reset();
    auto* page = open(new ClientCreatePage(recorder.writes()));
    field(page, "nomField")->setText("Awa");
    button(page, "submitButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{"Impossible denregistrer ce client"});
    // The loader has to come down on a refusal too, not only when the form closes.
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    EXPECT_FALSE(closed());
    EXPECT_EQ(field(page, "nomField")->text(), "Awa");
}

// Refused update and delete give their warnings and keep the screen; the header keeps the opened name.
TEST_F(ClientFormsTest, DetailRefusalsAndHeader)
{
    recorder.answer = false;
    auto* page = open(new ClientDetailPage(knownClient(7), recorder.writes()));
    EXPECT_EQ(field(page, "telephoneField")->text(), "0990");
    field(page, "nomField")->setText("Binta");
    page->findChild<QCheckBox*>("activeSwitch")->setChecked(false);
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{"Modification non disponible pour le moment"});
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].first, "update 7");
    EXPECT_EQ(recorder.calls[0].second.at("nom"), "Binta");
    EXPECT_EQ(recorder.calls[0].second.at("actif"), false);
    // Both header texts come from the client as opened, although the field already reads "Binta".
    EXPECT_EQ(page->findChild<QLabel*>("headerAvatar")->text(), "A");
    EXPECT_EQ(page->findChild<QLabel*>("titleLabel")->text(), "awa");
    EXPECT_FALSE(closed());

    // The coroutine stops at the question until it is answered, so it runs detached while the test
    // answers.
    launchDetached(page->deleteClient());
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    EXPECT_EQ(testsupport::openConfirmDialog()->informativeText(), "Le client  awa  ne sera plus disponible dans les listes.");
    testsupport::answerConfirmDialog("Annuler");
    flushEvents();
    // Still the single update from before: "Annuler" must not reach the remove function.
    EXPECT_EQ(recorder.calls.size(), 1u);
    launchDetached(page->deleteClient());
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    testsupport::answerConfirmDialog("Supprimer");
    // Searched for with contains() because the earlier update warning may still be on screen.
    ASSERT_TRUE(waitUntil([&] { return toasts().contains("Suppression non disponible pour le moment"); }));
    EXPECT_EQ(recorder.calls.back().first, "delete 7");
    EXPECT_FALSE(closed());
    EXPECT_EQ(field(page, "nomField")->text(), "Binta");
}

// A confirmed delete closes with true; a local client cannot be saved or deleted; wide from 860.
TEST_F(ClientFormsTest, DeleteLocalAndLayout)
{
    auto* local = open(new ClientDetailPage(knownClient(0), recorder.writes()));
    EXPECT_FALSE(local->saveButton()->isEnabled());
    EXPECT_FALSE(local->deleteButton()->isEnabled());
    local->form()->row()->arrangeFor(859);
    EXPECT_FALSE(local->form()->row()->isSideBySide());
    local->form()->row()->arrangeFor(860);
    EXPECT_TRUE(local->form()->row()->isSideBySide());
    button(local, "cancelButton")->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    // Cancelling returns an invalid value, which tells the opener that nothing was written.
    EXPECT_FALSE(result->value().isValid());

    // Without this, closed() would still be true from the first page and the wait below would end
    // at once.
    result->reset();
    auto* page = open(new ClientDetailPage(knownClient(7), recorder.writes()));
    page->deleteButton()->click();
    ASSERT_TRUE(waitUntil([] { return testsupport::openConfirmDialog() != nullptr; }));
    testsupport::answerConfirmDialog("Supprimer");
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(**result, QVariant(true));
    EXPECT_EQ(card(), "Client supprime");
}

namespace {

// The service fixture is the first base, so it is built before the client service and window and
// torn down after them.
class ClientScreensOfflineTest : public BusinessServiceTest, public FormScreens {};

} // namespace

// Offline, with the real services: a created client is stored on the device and the list then shows it;
// a change needs the server and keeps the screen.
TEST_F(ClientScreensOfflineTest, OfflineCreateShowsInListAndUpdateWarns)
{
    // Must come before the list opens, since opening it starts a load.
    setOffline();
    auto* list = new ClientsPage(clientService);
    // Pushed without open(), which leaves the shared result free for the detail page further down.
    launchDetached(window.navigator()->push(list, QStringLiteral("clients")));
    ASSERT_TRUE(waitUntil([&] { return !list->isLoading(); }));
    EXPECT_EQ(list->body()->state(), ListScreenBody::State::empty);

    list->findChild<AppButton*>(QStringLiteral("createButton"))->click();
    // The list builds this form itself, so the test can reach it only through the navigator.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ClientCreatePage*>(window.navigator()->currentPage()) != nullptr; }));
    QWidget* form = window.navigator()->currentPage();
    field(form, "nomField")->setText("Awa");
    field(form, "telephoneField")->setText("0990");
    QTest::keyClick(field(form, "nomField")->edit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->currentPage() == list; }));
    EXPECT_EQ(card(), "Client enregistre");
    ASSERT_TRUE(waitUntil([&] { return list->body()->grid()->cards()->rowCount() == 1 && !list->isRefreshing(); }));
    EXPECT_EQ(list->body()->grid()->cards()->card(0).title, "Awa");
    // Neither the create nor the list's reload sent anything to the test server.
    EXPECT_TRUE(server.requests().empty());

    // Any id but 0 keeps the save button enabled, so the click below really attempts the update.
    Client remote = knownClient(9);
    auto* detail = open(new ClientDetailPage(remote, clientService));
    field(detail, "nomField")->setText("Awa B");
    detail->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains("Modification non disponible pour le moment"); }));
    EXPECT_EQ(window.navigator()->currentPage(), detail);
    EXPECT_EQ(field(detail, "nomField")->text(), "Awa B");
}
