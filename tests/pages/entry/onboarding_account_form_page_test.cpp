/*
 * Tests the account form from its field checks to the stored account, the session and the request
 * sent to the server. The fixture puts a stub page at the bottom of the navigation stack, and
 * open() pushes the form above it; the other helpers work on that form. Server replies are set up
 * before open(), because the form asks for its options as it opens. Results are read from the
 * toasts, the preferences, the local accounts and the requests the fake server recorded. Steps
 * that wait for the user, such as the sector sheet, are started as tasks and then driven with key
 * presses.
 */
#include "pages/entry/onboarding_account_form_page.h"

#include "core/auth/local_account_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "pages/entry/login_page_fixture.h"
#include "pages/entry/organization_card.h"
#include "pages/entry/sector_search_sheet.h"
#include "support/fake_account_routes.h"
#include "widgets/app_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using testsupport::awaitTask;
using testsupport::startTask;
using testsupport::waitUntil;

namespace {

// The sheet is a top-level window and not a child of the form, so it is searched for among the
// application's windows. Visibility is tested because a closed sheet may still be in that list.
// Returns null when none is open, which lets callers poll it with waitUntil.
SectorSearchSheet* openSheet()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<SectorSearchSheet*>(widget);
        if (sheet != nullptr && sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

// Shared setup and helpers for the form tests. The helpers read `form`, so open() has to come
// first.
class AccountFormTest : public EntryScreenTest {
protected:
    void SetUp() override
    {
        // The base setup runs first, since stack() is used right after it.
        EntryScreenTest::SetUp();
        auto* home = new QLabel(QStringLiteral("login"));
        // The name lets a test recognise this page through topName() once the form has been left.
        home->setObjectName(QStringLiteral("loginStub"));
        stack().setHome(home);
    }

    // Pushes a new form and returns once its options are settled. That also happens when the
    // server has no options route, so tests that script nothing can use it too. A second call
    // replaces `form`, and the helpers then act on the new page.
    OnboardingAccountFormPage* open()
    {
        form = new OnboardingAccountFormPage();
        launchDetached(stack().push(form, ShellScreenKeys::accountForm));
        testsupport::flushEvents();
        EXPECT_TRUE(waitUntil([this] { return form->optionsAnswered(); }));
        return form;
    }

    // Sets only the fields named in the map, in the map's alphabetical order and not in screen
    // order. Fields left out keep their text.
    void fill(const std::map<QString, QString>& values)
    {
        for (const auto& [name, text] : values)
            field(form, name)->setText(text);
    }

    // Fills a form that passes the checks, as long as the e-mail does, and ticks the terms. The
    // spaces around the last name, business name and phone are deliberate: they must be gone from
    // what is stored and sent, so "Awa" and " Diallo " become "Awa Diallo".
    void fillValid(const QString& email, const QString& firstName = QStringLiteral("Awa"))
    {
        fill({{"accountFirstName", firstName}, {"accountLastName", " Diallo "},
              {"accountBusinessName", " Pressing Etoile "}, {"accountPhone", " +243 81 000 "},
              {"accountEmail", email}, {"accountPassword", "secret1"}, {"accountPasswordConfirmation", "secret1"}});
        form->findChild<QCheckBox*>("accountTerms")->setChecked(true);
    }

    // Returns seven entries in this fixed order, empty for a field without a message. Expected
    // lists must follow the same order, with the phone fourth.
    QStringList messages()
    {
        QStringList out;
        for (const char* name : {"accountFirstName", "accountLastName", "accountBusinessName", "accountPhone",
                                 "accountEmail", "accountPassword", "accountPasswordConfirmation"})
            out << field(form, name)->errorText();
        return out;
    }

    // Picks `label` in the sector sheet by typing part of it and pressing Enter.
    void chooseSector(const QString& query)
    {
        // Started and not awaited, because selectSector finishes only after the keys below have
        // closed the sheet.
        auto started = startTask(form->selectSector());
        // A failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_TRUE(waitUntil([] { return openSheet() != nullptr; }));
        QTest::keyClicks(openSheet()->searchField(), query);
        // Enter takes the first match without an arrow key, so "laverie" is enough to pick
        // "Laverie / pressing".
        QTest::keyClick(openSheet()->searchField(), Qt::Key_Return);
        // Waits for the task to end, so the form holds the new sector when the helper returns.
        started.result();
    }

    static QList<LocalTiravendAccount> accounts() { return awaitTask(LocalAccountService::instance().accounts()); }
    // The optional lets a test tell a missing key from an empty text.
    static std::optional<QString> pref(const char* key) { return PreferencesStore::instance().getString(key); }

    // Becomes null by itself when the page is deleted, as can happen when the dashboard replaces
    // the stack.
    QPointer<OnboardingAccountFormPage> form;
};

} // namespace

// Unticked terms: only the terms message, no field is checked.
TEST_F(AccountFormTest, UntickedTermsOnlyAskForThem)
{
    open();
    form->findChild<AppButton*>("accountSubmit")->click();
    testsupport::flushEvents();
    EXPECT_EQ(toastTexts(), QStringList{OnboardingAccountFormPage::kTermsMessage});
    // The fields are empty and would fail their checks, so seven empty messages prove that the
    // checks did not run.
    EXPECT_EQ(messages(), QStringList(7, QString()));
    EXPECT_FALSE(form->isSaving());
    EXPECT_TRUE(accounts().isEmpty());
}

// The checks, all shown at once; six blanks pass the password rule.
TEST_F(AccountFormTest, FieldChecks)
{
    struct Case {
        std::map<QString, QString> values;
        QStringList expected;
    };
    const QString req = QStringLiteral("Champ obligatoire.");
    const std::vector<Case> cases = {
        {{}, {req, req, req, "", "E-mail obligatoire.", "Minimum 6 caracteres.", ""}},
        {{{"accountFirstName", "  "}, {"accountLastName", "D"}, {"accountBusinessName", "B"}, {"accountEmail", "a@b"},
          {"accountPassword", "12345"}, {"accountPasswordConfirmation", "12345"}},
         {req, "", "", "", "E-mail invalide.", "Minimum 6 caracteres.", ""}},
        {{{"accountEmail", "ab.c"}, {"accountPassword", "      "}, {"accountPasswordConfirmation", "      "}},
         {req, req, req, "", "E-mail invalide.", "", ""}},
        {{{"accountEmail", " a@b.c "}, {"accountPassword", "abc123"}, {"accountPasswordConfirmation", "abc123 "}},
         {req, req, req, "", "", "", "Les mots de passe ne correspondent pas."}},
    };
    open();
    form->findChild<QCheckBox*>("accountTerms")->setChecked(true);
    for (const Case& c : cases) {
        // A case names only the fields it fills, so the text of the previous case is cleared
        // first. The phone is left out because no case sets it.
        for (const char* name : {"accountFirstName", "accountLastName", "accountBusinessName", "accountEmail",
                                 "accountPassword", "accountPasswordConfirmation"})
            field(form, name)->setText(QString());
        fill(c.values);
        awaitTask(form->submit());
        EXPECT_EQ(messages(), c.expected);
        EXPECT_FALSE(form->isSaving());
    }
    EXPECT_TRUE(accounts().isEmpty());
}

// sectorCode is static and needs no page, so this is a plain test without the fixture.
TEST(AccountFormSectorCode, Labels)
{
    // Letters become lower case, and a run of characters outside a-z and 0-9 becomes one
    // underscore. In "Laverie / pressing" the space, slash and space give a single "_". Nothing is
    // trimmed, so " Bar--2 " keeps an underscore at both ends. Accented letters are not converted:
    // in "Bien-être" the hyphen and "ê" form one run, which gives "bien_tre".
    const std::vector<std::pair<QString, QString>> cases = {{"Laverie / pressing", "laverie_pressing"},
                                                            {"Salon de coiffure", "salon_de_coiffure"},
                                                            {"Supermarche", "supermarche"},
                                                            {" Bar--2 ", "_bar_2_"},
                                                            {"Epicerie Ete", "epicerie_ete"},
                                                            {"Bien-être", "bien_tre"}};
    for (const auto& [label, code] : cases)
        EXPECT_EQ(OnboardingAccountFormPage::sectorCode(label), code) << label.toStdString();
}

// The whole creation: the account stored with its e-mail in lower case (the
// database file's name included), the keys, the local session, the queued
// provisioning, and the dashboard alone on the stack.
TEST_F(AccountFormTest, CreatesTheLocalAccountAndReplacesTheStack)
{
    // Set up before open(), so that the form's first request already finds these routes.
    FakeAccountRoutes routes(server);
    // Seeded so that the check further down can show that creating an account removes it.
    PreferencesStore::instance().setString(QStringLiteral("guest_started_at"), QStringLiteral("2026-12-01T08:00:00"));
    open();
    fillValid(QStringLiteral("  Awa@Shop.TEST "));
    // Moves the choice away from the default "entreprise", so the type sent below can only come
    // from this click.
    form->findChild<OrganizationCard*>("organizationCard_cabinet_comptable")->click();
    chooseSector(QStringLiteral("laverie"));
    EXPECT_EQ(form->selectedSector(), "Laverie / pressing");
    form->findChild<AppButton*>("accountSubmit")->click();
    ASSERT_TRUE(dashboardShown());
    // The stub and the form are both gone, so there is no page to go back to from the dashboard.
    EXPECT_EQ(stack().depth(), 1);

    const QList<LocalTiravendAccount> stored = accounts();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].email, "awa@shop.test");
    EXPECT_EQ(stored[0].name, "Awa Diallo");
    EXPECT_EQ(stored[0].status, "local_unverified");
    EXPECT_EQ(stored[0].sectorCode, "laverie_pressing");
    EXPECT_EQ(pref("local_account_sector_code"), "laverie_pressing");
    EXPECT_EQ(pref("local_account_sector_label"), "Laverie / pressing");
    EXPECT_EQ(pref("tiravend_onboarding_sector_label"), "Laverie / pressing");
    EXPECT_EQ(pref("local_account_business_name"), "Pressing Etoile");
    EXPECT_EQ(PreferencesStore::instance().getBool("is_guest"), false);
    EXPECT_FALSE(PreferencesStore::instance().contains("guest_started_at"));
    // The device id is stored under a key that contains the e-mail. The session compared next must
    // carry this same value, so it is read first and not written out as a constant.
    const QString device = pref("device_id_awa@shop.test").value_or(QString());
    EXPECT_FALSE(device.isEmpty());
    EXPECT_EQ(*SessionManager::currentSession(),
              (UserSession{"awa@shop.test", "", "local_pending_verification", device}));
    EXPECT_FALSE(SessionManager::isGuest());
    EXPECT_EQ(QFileInfo(LocalDatabase::instance().currentFilePath()).fileName(), "ordamontex_awa@shop.test.db");
    EXPECT_TRUE(toastTexts().contains(OnboardingAccountFormPage::kCreatedMessage));

    // The dashboard does not wait for the provisioning request, which may arrive later, so the
    // test polls for it before reading its body.
    ASSERT_TRUE(waitUntil([this] { return !server.requestsTo("POST", "/api/v1/tiravend/mobile/pre-register").empty(); }));
    const Json sent = server.requestsTo("POST", "/api/v1/tiravend/mobile/pre-register").front().json();
    EXPECT_EQ(sent.value("email", ""), "awa@shop.test");
    EXPECT_EQ(sent.value("name", ""), "Awa Diallo");
    EXPECT_EQ(sent.value("business_name", ""), "Pressing Etoile");
    EXPECT_EQ(sent.value("organization_type", ""), "cabinet_comptable");
    EXPECT_EQ(sent.value("organization_label", ""), "Cabinet comptable");
    EXPECT_EQ(sent.value("sector_code", ""), "laverie_pressing");
    // Only the outer spaces are removed; those inside the number stay.
    EXPECT_EQ(sent.value("phone", ""), "+243 81 000");
    EXPECT_EQ(sent.value("source", ""), OnboardingAccountFormPage::kSource);
}

// With the server's options and pre-registration routes missing (404), the
// form opens and the account is made with no error card: the built-in
// options serve, and the account waits on the device for its server link.
TEST_F(AccountFormTest, MissingRoutesShowNoError)
{
    // Gives the message of an error card, or an empty text when there is no card or the card is of
    // another type. Cards that are not errors therefore do not fail this test.
    const auto errorCard = [] {
        const AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        return card != nullptr && card->type() == FeedbackType::error ? card->message() : QString();
    };
    open();
    testsupport::flushEvents();
    EXPECT_EQ(errorCard(), "");
    fillValid(QStringLiteral("awa@shop.test"));
    form->findChild<OrganizationCard*>("organizationCard_cabinet_comptable")->click();
    chooseSector(QStringLiteral("laverie"));
    form->findChild<AppButton*>("accountSubmit")->click();
    ASSERT_TRUE(dashboardShown());
    // Checking for a card before the request has reached the server would prove nothing, so the
    // test waits for it and then lets pending events run.
    ASSERT_TRUE(waitUntil([this] { return !server.requestsTo("POST", "/api/v1/tiravend/mobile/pre-register").empty(); }));
    testsupport::flushEvents();
    EXPECT_EQ(errorCard(), "");
}

// A second creation with the same e-mail would take over the account: it is
// refused with a message that offers the sign-in, and the account stays.
TEST_F(AccountFormTest, SameEmailIsRefusedAndTheAccountStays)
{
    // The first pass creates the account and the second tries the same e-mail. The names differ so
    // that the stored one shows which pass won: "Awa Diallo" must remain, not "Fatou Diallo".
    for (const QString& name : {QStringLiteral("Awa"), QStringLiteral("Fatou")}) {
        // The first creation leaves the dashboard on the stack, so the second pass puts a fresh
        // home page there before opening the form again.
        auto* home = new QLabel(QStringLiteral("login"));
        stack().setHome(home);
        open();
        fillValid(QStringLiteral("awa@shop.test"), name);
        awaitTask(form->submit());
    }
    const QList<LocalTiravendAccount> stored = accounts();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, "Awa Diallo");
    const QStringList shown = toastTexts();
    // Guards the call to last() below, which must not be made on an empty list.
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.last().contains("Connectez-vous")) << shown.last().toStdString();
}

// Options whose types lack "entreprise" select their first type; their sectors fill the sheet.
TEST_F(AccountFormTest, OptionsWithoutEntrepriseSelectTheirFirstType)
{
    // Scripted before open(), because the options are requested while the form opens.
    server.script("GET", "/api/v1/tiravend/onboarding/options",
                  FakeBackOffice::Reply::envelope(
                      {{"organization_types",
                        Json::array({{{"code", "association"}, {"label", "Association"}, {"description", "Loi 1901"}},
                                     {{"code", "ong"}, {"label", "ONG"}, {"description", "Projets"}}})},
                       {"sectors", Json::array({"Ecole", "Clinique"})}}));
    open();
    EXPECT_EQ(form->organizationType(), "association");
    EXPECT_EQ(form->organizationLabel(), "Association");
    const auto cards = form->findChildren<OrganizationCard*>();
    // The two cards come from the reply, which replaces the three built-in types and is not added
    // to them.
    ASSERT_EQ(cards.size(), 2);
    EXPECT_TRUE(cards[0]->isSelected());
    EXPECT_FALSE(cards[1]->isSelected());

    auto started = startTask(form->selectSector());
    ASSERT_TRUE(waitUntil([] { return openSheet() != nullptr; }));
    // The sheet shows the reply's sectors in their own order, with no built-in ones mixed in.
    EXPECT_EQ(openSheet()->shownSectors(), (QStringList{"Ecole", "Clinique"}));
    openSheet()->close();
    started.result();
    // Closing the sheet without a pick leaves the sector unset; the first entry is not taken as a
    // default.
    EXPECT_FALSE(form->selectedSector().has_value());
}

// The sheet filters as one types, arrows and Enter pick, Escape keeps the previous choice.
TEST_F(AccountFormTest, SectorSheetKeyboard)
{
    open();
    auto first = startTask(form->selectSector());
    ASSERT_TRUE(waitUntil([] { return openSheet() != nullptr; }));
    SectorSearchSheet* sheet = openSheet();
    EXPECT_EQ(sheet->shownSectors(), OnboardingOptions::builtInSectors());
    EXPECT_EQ(sheet->searchField()->placeholderText(), "Ex. Salon, pharmacie, pressing...");
    // The leading space and the capitals are ignored, and the text may match anywhere in a label:
    // "ou" is found in "Couture" and in "Boutique".
    QTest::keyClicks(sheet->searchField(), " OU");
    EXPECT_EQ(sheet->shownSectors(), (QStringList{"Couture", "Boutique"}));
    // The first match is already current, so one Down moves from "Couture" to "Boutique".
    QTest::keyClick(sheet->searchField(), Qt::Key_Down);
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    first.result();
    EXPECT_EQ(form->selectedSector(), "Boutique");
    // The tile on the form must show the choice as well as hold it.
    EXPECT_EQ(form->findChild<QPushButton*>("accountSectorTile")->text(), "Boutique");

    auto second = startTask(form->selectSector());
    ASSERT_TRUE(waitUntil([] { return openSheet() != nullptr; }));
    QTest::keyClicks(openSheet()->searchField(), "pha");
    EXPECT_EQ(openSheet()->shownSectors(), QStringList{"Pharmacie"});
    // "Pharmacie" is the only match at this point, so a sheet that took the current row on Escape
    // would change the sector and fail the last check.
    QTest::keyClick(openSheet()->searchField(), Qt::Key_Escape);
    second.result();
    EXPECT_EQ(form->selectedSector(), "Boutique");
}

// Tab follows the fields, Space ticks the terms, Escape leaves without saving.
TEST_F(AccountFormTest, KeyboardAndEscape)
{
    open();
    // A widget gets keyboard focus only in the active window, and the Tab keys below are sent to
    // whichever widget has the focus.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QWidget* first = field(form, "accountFirstName")->edit();
    first->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([first] { return first->hasFocus(); }));
    QStringList order;
    // Eleven stops are expected, and the loop ends at the terms box. The limit of twelve keeps a
    // broken Tab chain from looping for ever and still leaves one stop more than expected to show
    // up in the list.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // In a text field the focus sits on the inner line edit, while the object name belongs to
        // the FormTextField around it. Cards, the tile and the checkbox take the focus themselves
        // and give their own name.
        order << (focused->parentWidget() && qobject_cast<FormTextField*>(focused->parentWidget())
                      ? focused->parentWidget()->objectName()
                      : focused->objectName());
        if (focused->objectName() == QLatin1String("accountTerms"))
            break;
    }
    EXPECT_EQ(order, (QStringList{"accountLastName", "accountBusinessName", "organizationCard_entreprise",
                                  "organizationCard_cabinet_comptable", "organizationCard_cabinet_fiscaliste",
                                  "accountSectorTile", "accountPhone", "accountEmail", "accountPassword",
                                  "accountPasswordConfirmation", "accountTerms"}));
    // The focus is on the terms box after the loop, so Space reaches it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(form->findChild<QCheckBox*>("accountTerms")->isChecked());

    // The form is made valid first, so the empty account list below shows that Escape saved
    // nothing, and not that the checks refused it.
    fillValid(QStringLiteral("awa@shop.test"));
    QTest::keyClick(field(form, "accountEmail")->edit(), Qt::Key_Escape);
    testsupport::flushEvents();
    // Only the stub is left: the form was popped, and the page below it was not replaced.
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(topName(), "loginStub");
    EXPECT_TRUE(accounts().isEmpty());
}

// A failing step shows the error's own text after "Creation impossible : " and the form stays.
TEST_F(AccountFormTest, FailureShowsItsOwnText)
{
    // A folder where the account's database file should be: opening it fails.
    awaitTask(LocalDatabase::instance().init(QStringLiteral("probe")));
    // Opening a database under another name reveals the folder in which the account's file would
    // be placed.
    const QDir folder = QFileInfo(LocalDatabase::instance().currentFilePath()).dir();
    // The name must equal the one built from the e-mail, "ordamontex_" plus the address plus
    // ".db". Otherwise the folder would not be in the way and the creation would succeed.
    ASSERT_TRUE(folder.mkpath(QStringLiteral("ordamontex_awa@shop.test.db")));
    open();
    fillValid(QStringLiteral("awa@shop.test"));
    awaitTask(form->submit());
    const QStringList shown = toastTexts();
    // Exactly one toast: the failure is reported once, and no success message comes with it.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(OnboardingAccountFormPage::kFailurePrefix)) << shown[0].toStdString();
    // A text longer than the prefix means that the error's own words follow it.
    EXPECT_GT(shown[0].size(), QString(OnboardingAccountFormPage::kFailurePrefix).size());
    EXPECT_FALSE(form->isSaving());
    EXPECT_EQ(topName(), "onboardingAccountFormPage");
    // The saving layer has to be hidden after a failure too, or it would stay over the form and
    // block another try.
    EXPECT_FALSE(form->findChild<QWidget*>("accountFormSavingLayer")->isVisible());
}
