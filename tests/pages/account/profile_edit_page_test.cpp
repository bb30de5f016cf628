/*
 * Exercises the profile form against the preferences store: values are put into the store, the
 * page loads them into its fields, and the tests edit, save or cancel and then read the store
 * again. Each profile key serves both as the object name of a field and as its store key, which
 * lets one list drive both sides. The page is pushed over a home page, so a stack depth of 1 tells
 * that it has closed. Stored values must be set before opening, because the page reads them while
 * loading.
 */
#include "pages/account/profile_edit_page.h"

#include "core/auth/local_account_keys.h"
#include "core/platform/preferences_store.h"
#include "core/utils/async_task.h"
#include "pages/entry/login_page_fixture.h"
#include "shell/shell_screens.h"
#include "widgets/app_button.h"
#include "widgets/form_text_area.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/responsive_grid.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

using testsupport::waitUntil;

namespace {

// The full set that one save writes; a field added to the form needs its key here to be covered by
// the loops below.
const QStringList kProfileKeys = {"profile_name",    "profile_email",       "profile_nom",     "profile_postnom",
                                  "profile_prenom",  "profile_matricule",   "profile_departement",
                                  "profile_service", "profile_phone",       "profile_address"};

class ProfileEditPageTest : public EntryScreenTest {
protected:
    // Pushed over a home page; loaded unless `waitForLoad` is false.
    ProfileEditPage* open(bool waitForLoad = true)
    {
        // Gives the stack something to return to: depth is 2 with the form open and 1 once it has
        // closed.
        stack().setHome(new QLabel(QStringLiteral("home")));
        page = new ProfileEditPage();
        launchDetached(stack().push(page, ShellScreenKeys::profile));
        // Without this wait the page is handed over while still loading, and text typed into it
        // could be replaced by the loaded values.
        if (waitForLoad) {
            EXPECT_TRUE(waitUntil([this] { return !page->isLoading(); }));
        }
        return page;
    }

    // Looks for a single-line field first and falls back to the multi-line area, so tests need not
    // know which kind a key has. The key must belong to one of the two, as the second lookup is
    // not checked for null.
    QString text(const QString& key)
    {
        if (auto* field = page->findChild<FormTextField*>(key))
            return field->text();
        return page->findChild<FormTextArea*>(key)->text();
    }
    // Replaces the whole content at once; no key strokes are sent.
    void type(const QString& key, const QString& value)
    {
        if (auto* field = page->findChild<FormTextField*>(key)) {
            field->setText(value);
            return;
        }
        page->findChild<FormTextArea*>(key)->setText(value);
    }

    static void pressSave(AppButton* button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        testsupport::flushEvents();
    }
    AppButton* button(const char* name) { return page->findChild<AppButton*>(name); }

    // Keeps two cases apart that the tests rely on: no value means the key was never written, an
    // empty string means it was written as blank.
    static std::optional<QString> stored(const QString& key) { return PreferencesStore::instance().getString(key); }
    static QString cardMessage()
    {
        AppFeedbackOverlay* card = AppFeedbackService::instance().currentCard();
        return card == nullptr ? QString() : card->message();
    }

    ProfileEditPage* page = nullptr;
};

// A fresh store: ten empty fields; a blank name (empty or spaces) writes nothing.
TEST_F(ProfileEditPageTest, BlankNameIsRefusedAndWritesNothing)
{
    open();
    for (const QString& key : kProfileKeys)
        EXPECT_TRUE(text(key).isEmpty()) << key.toStdString();
    // Three spaces are not an empty string but must be refused like one, so the check has to look
    // at the trimmed name.
    for (const QString& name : {QString(), QStringLiteral("   ")}) {
        type("profile_name", name);
        // A valid second value shows that the refusal stops the whole save: this key must stay
        // unwritten too.
        type("profile_nom", QStringLiteral("Diallo"));
        pressSave(button("profileSave"));
        EXPECT_EQ(page->findChild<FormTextField*>("profile_name")->errorText(), ProfileEditPage::kNameRequired);
        for (const QString& key : kProfileKeys)
            EXPECT_FALSE(stored(key).has_value()) << key.toStdString();
        EXPECT_EQ(stack().currentPage(), page);
    }
}

// Saving writes all ten keys trimmed (empty ones as ""), keeps the e-mail's
// case, leaves the account's own e-mail key alone, says so and closes.
TEST_F(ProfileEditPageTest, SaveWritesEveryValueTrimmed)
{
    ASSERT_TRUE(PreferencesStore::instance().setString(LocalAccountKeys::kEmail, QStringLiteral("owner@shop.test")));
    // An old value that the test then clears: the save has to overwrite "Ancien" with "" and not
    // skip the blank field.
    ASSERT_TRUE(PreferencesStore::instance().setString(QStringLiteral("profile_service"), QStringLiteral("Ancien")));
    open();
    EXPECT_EQ(text("profile_service"), "Ancien");
    type("profile_name", QStringLiteral("  Awa D. "));
    type("profile_email", QStringLiteral(" Awa.Diallo@Shop.TEST "));
    type("profile_service", QString());
    // Trimming touches the ends only: the two spaces on each side go, the line break inside the
    // address stays.
    type("profile_address", QStringLiteral("  12 av. du Port\nGombe  "));
    // The bar's save button is used here and the form's own in the blank-name test, so both are
    // covered.
    pressSave(button("profileBarSave"));
    // The page closes after saving, so this wait marks the end of the write. The checks that
    // follow read the store and the card, not the page.
    ASSERT_TRUE(waitUntil([this] { return stack().depth() == 1; }));
    EXPECT_EQ(cardMessage(), ProfileEditPage::kSavedText);

    EXPECT_EQ(stored("profile_name"), "Awa D.");
    EXPECT_EQ(stored("profile_email"), "Awa.Diallo@Shop.TEST");
    EXPECT_EQ(stored("profile_service"), "");
    EXPECT_EQ(stored("profile_address"), "12 av. du Port\nGombe");
    for (const QString& key : kProfileKeys)
        EXPECT_TRUE(stored(key).has_value()) << key.toStdString();
    EXPECT_EQ(stored(LocalAccountKeys::kEmail), "owner@shop.test");
}

// "Annuler" after editing writes nothing and closes.
TEST_F(ProfileEditPageTest, CancelWritesNothing)
{
    ASSERT_TRUE(PreferencesStore::instance().setString(QStringLiteral("profile_name"), QStringLiteral("Awa")));
    open();
    type("profile_name", QStringLiteral("Autre"));
    type("profile_phone", QStringLiteral("0810000000"));
    // One key had a stored value and one had none: the first must keep "Awa", the second must stay
    // absent and not become "".
    QTest::mouseClick(button("profileCancel"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return stack().depth() == 1; }));
    EXPECT_EQ(stored("profile_name"), "Awa");
    EXPECT_FALSE(stored("profile_phone").has_value());
}

// A press on the bar's "Enregistrer" while the values are being read does nothing.
TEST_F(ProfileEditPageTest, SaveWhileLoadingDoesNothing)
{
    ASSERT_TRUE(PreferencesStore::instance().setString(QStringLiteral("profile_name"), QStringLiteral("Awa")));
    open(false);
    // Makes sure the press really falls into the loading phase; had the load already ended, the
    // test would prove nothing.
    ASSERT_TRUE(page->isLoading());
    pressSave(button("profileBarSave"));
    ASSERT_TRUE(waitUntil([this] { return !page->isLoading(); }));
    EXPECT_EQ(stack().currentPage(), page);
    EXPECT_EQ(text("profile_name"), "Awa");
    // A save writes all ten keys, blank ones as "", so a missing "profile_nom" proves that none
    // took place, even though the name itself looks unchanged.
    EXPECT_FALSE(stored("profile_nom").has_value());
    EXPECT_TRUE(cardMessage().isEmpty());
}

// Fields two per row from 720 of inner width.
TEST_F(ProfileEditPageTest, FieldsTwoPerRowFrom720)
{
    // The grid decides by its own width, so it is resized directly: 719 stays narrow, 720 turns
    // wide.
    open();
    auto* grid = page->findChild<ResponsiveGrid*>("profileIdentityGrid");
    for (const auto& [width, wide] : {std::pair{719, false}, std::pair{720, true}}) {
        grid->resize(width, grid->height());
        EXPECT_EQ(grid->isWide(), wide) << width;
    }
}

// The frame's "Profil" menu entry opens this screen through its registered key.
TEST_F(ProfileEditPageTest, FrameProfileEntryOpensTheScreen)
{
    // Must come before the menu entry is triggered, since the entry reaches the page through its
    // registered key.
    registerShellScreens();
    OrdamontexLayout::Params params;
    params.body = new QLabel(QStringLiteral("body"));
    params.title = QStringLiteral("Accueil");
    params.showTopBar = true;
    stack().setHome(new OrdamontexLayout(std::move(params)));
    testsupport::flushEvents();
    auto* menu = window.findChild<QMenu*>("profileMenu");
    ASSERT_NE(menu, nullptr);
    // Relies on the profile entry being the first in the menu; the wait below checks the type of
    // the page that opens, so another entry in that place would fail the test.
    menu->actions().at(0)->trigger();
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<ProfileEditPage*>(stack().currentPage()) != nullptr; }));
}

} // namespace
