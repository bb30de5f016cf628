/*
 * Exercises the settings page against a fake server, with time driven by a fake clock. The fixture
 * points the application at that server, saves a session and opens the page on the window's
 * navigator, where an opening refresh fills the fields. Tests then click or type as a user would
 * and compare up to four places: the widgets, the settings service, the preferences store and the
 * requests the server received. Results of saving appear as a feedback card and refused input as a
 * toast, so the two are waited for in different ways. To test failures and early closing, a
 * request is held open at the server and released later.
 */
#include "pages/account/settings_page.h"

#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/account/settings_theme_tile.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/fake_settings_routes.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/app_button.h"
#include "widgets/loader_overlay.h"
#include "widgets/message_loader_service.h"
#include "widgets/responsive_grid.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::waitUntil;
using Reply = FakeBackOffice::Reply;

namespace {

constexpr const char* kFacturation = FakeSettingsRoutes::kFacturationPath;
constexpr const char* kAdminCode = FakeSettingsRoutes::kAdminCodePath;

// Builds a signed-in application around a fake server for each test. The helpers find widgets by
// object name, so those names are part of what the page must keep.
class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before a page exists, because the opening refresh sends its request as soon as the
        // page is on the stack.
        ServerAddress::setOriginForTesting(server.origin());
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        // Wide enough for two fields per row; the layout test narrows it to 560 to get one.
        window.resize(1100, 900);
        window.show();
    }

    // Opens the screen on the root stack; waits for its opening refresh unless told not to.
    SettingsPage* open(bool waitForRefresh = true)
    {
        auto* page = new SettingsPage();
        // Connected before the push, since a signal emitted earlier than the spy would be lost.
        QSignalSpy refreshed(page, &SettingsPage::openingRefreshFinished);
        launchDetached(window.navigator()->push(page, QStringLiteral("settings")));
        if (waitForRefresh) {
            // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
            EXPECT_TRUE(waitUntil([&refreshed] { return refreshed.count() == 1; }));
        }
        return page;
    }

    // A missing widget is reported by name and null is still returned, so a caller that must not
    // go on needs its own ASSERT. `T` may be a base class, such as QWidget, when the exact type
    // does not matter.
    template <typename T>
    static T* child(QWidget* page, const QString& name)
    {
        T* found = page->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // The chips share one object name, so the button text tells them apart.
    static QPushButton* chip(QWidget* page, const QString& code)
    {
        for (auto* button : page->findChildren<QPushButton*>(QStringLiteral("currencyChip"))) {
            if (button->text() == code)
                return button;
        }
        ADD_FAILURE() << "no chip " << code.toStdString();
        return nullptr;
    }

    // Gives an empty text when no card is shown, which lets callers compare it while they wait.
    QString cardMessage() const
    {
        const auto* card = AppFeedbackService::instance().currentCard();
        return card == nullptr ? QString() : card->message();
    }

    // The result is kept before the clock moves, so it tells what the wait saw and not what is
    // left after the cool-down. Without that cool-down, a loop that presses the same button again
    // could find it disabled.
    bool waitForCard(const QString& message)
    {
        const bool shown = waitUntil([&] { return cardMessage() == message; });
        // Lets the pressed button's coroutine end and its cool-down pass.
        testsupport::advanceTimers(clock, AppButton::kDefaultCooldown);
        return shown;
    }

    // Takes the current card away, so that the next one with the same text can be told apart.
    void dismissCard()
    {
        if (auto* card = AppFeedbackService::instance().currentCard())
            card->dismiss();
        // A dismissed card stays current until its animation has run, and that runs on the fake
        // clock.
        testsupport::advanceTimers(clock, AppFeedbackOverlay::kAppearDuration);
        ASSERT_EQ(AppFeedbackService::instance().currentCard(), nullptr);
    }

    // Refusals made on the page itself appear here, while cardMessage() holds the outcome of a
    // save.
    QStringList toasts()
    {
        QStringList texts;
        for (QWidget* entry : window.navigator()->overlay().entries()) {
            if (entry->objectName() == QLatin1String("feedbackToast"))
                texts << static_cast<AppFeedbackOverlay*>(entry)->message();
        }
        return texts;
    }

    // A click on a disabled button does nothing, and the test would only fail later in some wait;
    // checking first names the button at once.
    void press(QWidget* page, const QString& buttonName)
    {
        auto* button = child<QAbstractButton>(page, buttonName);
        ASSERT_TRUE(button->isEnabled()) << buttonName.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The note and the form must exclude each other, so exactly one of them may be visible.
    // Visibility is taken relative to the page, which keeps the answer independent of whether the
    // page itself is on screen.
    static bool adminCodeLocked(QWidget* page)
    {
        const bool locked = child<QWidget>(page, "adminCodeLockedNote")->isVisibleTo(page);
        EXPECT_NE(locked, child<QWidget>(page, "adminCodeForm")->isVisibleTo(page));
        return locked;
    }

    // The declaration order matters. `routes` is built on `server`, and the window comes last so
    // that it is destroyed first, while the clock, the secrets and the server its pages use still
    // exist.
    FakeClock clock;
    InMemorySecretStore secrets;
    FakeBackOffice server;
    FakeSettingsRoutes routes{server};
    SettingsService& service = SettingsService::instance();
    MainWindow window;
};

// Reads the billing settings back from the stored text rather than from the service, so a value
// that was changed only in memory is noticed. With nothing stored, the parser is given an empty
// text.
FacturationSettings stored()
{
    return FacturationSettings::fromJson(parseJsonLenient(
        toStd(PreferencesStore::instance().getString(SettingsService::kFacturationKey).value_or(QString()))));
}

} // namespace

// The header, the five cards in order with their titles, and "Fermer".
TEST_F(SettingsPageTest, ShowsItsCardsAndTheRefreshedSettings)
{
    SettingsPage* page = open();
    const std::pair<const char*, const char*> cards[] = {{"appearanceCard", "Apparence"}, {"currencyCard", "Devise"},
        {"billingCard", "Entete facture & ticket POS"}, {"adminCodeCard", "Code administrateur"},
        {"comfortCard", "Confort dutilisation"}};
    // Starts at -1 so that a first card at the very top, y = 0, still passes the strict
    // comparison.
    int previousTop = -1;
    for (const auto& [name, title] : cards) {
        auto* card = child<QWidget>(page, name);
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->isVisible()) << name;
        EXPECT_EQ(card->findChild<QLabel*>("cardTitle")->text(), title);
        // Mapped to page coordinates, because y() is relative to the parent and the cards need not
        // share one.
        EXPECT_GT(card->mapTo(page, QPoint()).y(), previousTop) << name;
        previousTop = card->mapTo(page, QPoint()).y();
    }
    EXPECT_EQ(child<QLabel>(page, "titleBarLabel")->text(), "Parametres");
    // The wording for a code not set yet; it changes once the card is locked.
    EXPECT_EQ(child<QWidget>(page, "adminCodeCard")->findChild<QLabel*>("cardExplanation")->text(),
        "Definissez-le une seule fois pour proteger les annulations de ventes.");
    EXPECT_EQ(chip(page, "FC")->isChecked(), true);
    EXPECT_EQ(page->findChildren<QPushButton*>("currencyChip").size(), 5);
    EXPECT_TRUE(child<SettingsThemeTile>(page, "themeChoice_system")->isSelected());

    // The opening refresh filled the fields from the server's copy, the rate with two decimals.
    EXPECT_EQ(child<QLineEdit>(page, "nomInput")->text(), "Boutique Serveur");
    EXPECT_EQ(child<QLineEdit>(page, "tvaInput")->text(), "16.00");
    EXPECT_EQ(child<QPlainTextEdit>(page, "signatureTicketInput")->toPlainText(), "Ticket serveur");
    EXPECT_TRUE(child<QLineEdit>(page, "adminCodeInput")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>(page, "adminCodeInput")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(page, "adminCodeInput")->maxLength(), 4);
}

// Whatever is typed before the opening refresh ends is replaced by the settings, even when it fails.
TEST_F(SettingsPageTest, OpeningRefreshRefillsTheFields)
{
    // Scripted before the page opens, since the refresh starts right away. The request then stays
    // open until releaseHeld().
    server.script("GET", kFacturation, Reply::neverAnswer());
    // Waiting here would not succeed, as the refresh cannot end while its request is held.
    SettingsPage* page = open(false);
    // The spy inside open() is gone by now. This one is in place before the request is released,
    // so it sees the signal.
    QSignalSpy refreshed(page, &SettingsPage::openingRefreshFinished);
    auto* name = child<QLineEdit>(page, "nomInput");
    EXPECT_EQ(name->text(), "Valdrino Center");
    EXPECT_EQ(child<QLineEdit>(page, "tvaInput")->text(), "0.00");
    name->setText("Tape trop tot");
    // The request has to have arrived, or there would be nothing to release and the refresh would
    // hang.
    ASSERT_TRUE(waitUntil([this] { return !server.requestsTo("GET", kFacturation).empty(); }));
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&refreshed] { return refreshed.count() == 1; }));
    // The default name is back and not the server's, which shows that the refresh failed and still
    // refilled the field.
    EXPECT_EQ(name->text(), "Valdrino Center");
}

// A chip applies its code everywhere: the holder, "app_currency" and the stored billing settings.
TEST_F(SettingsPageTest, ChoosingUsdUpdatesTheCurrencyEverywhere)
{
    SettingsPage* page = open();
    QTest::mouseClick(chip(page, "USD"), Qt::LeftButton);
    ASSERT_TRUE(waitForCard("Devise mise a jour"));
    EXPECT_TRUE(chip(page, "USD")->isChecked());
    EXPECT_FALSE(chip(page, "FC")->isChecked());
    // The same code must be found in the page, the service, both stored forms and the server's
    // copy; one that lags behind would bring the old currency back later.
    EXPECT_EQ(page->selectedCurrency(), "USD");
    EXPECT_EQ(service.currency(), "USD");
    EXPECT_EQ(PreferencesStore::instance().getString(SettingsService::kCurrencyKey), "USD");
    EXPECT_EQ(stored().devise, "USD");
    EXPECT_EQ(routes.settings()["devise"], "USD");

    // The next choice gives the same message, so a leftover card would satisfy the wait before
    // anything had changed.
    dismissCard();
    QTest::mouseClick(chip(page, "CFA"), Qt::LeftButton);
    ASSERT_TRUE(waitForCard("Devise mise a jour"));
    EXPECT_EQ(service.currency(), "CFA");
}

// The rate is read with "," as the decimal point, blank as 0; the currency
// stays as it was; the field keeps what was typed.
TEST_F(SettingsPageTest, SavingBillingReadsTheRate)
{
    SettingsPage* page = open();
    // Changed through the service after the page has opened. The save must send this USD and not a
    // currency remembered from the opening.
    awaitTask(service.setCurrency("USD"));
    // "18,5" is read as 18.5, a blank field as 0, and 100 shows that the upper limit itself is
    // accepted.
    const std::pair<QString, double> cases[] = {{"18,5", 18.5}, {"", 0}, {"100", 100}};
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed.toStdString());
        child<QLineEdit>(page, "tvaInput")->setText(typed);
        // The surrounding spaces are there to be trimmed: the server must receive "Chez Awa".
        child<QLineEdit>(page, "nomInput")->setText("  Chez Awa ");
        // Forgets the requests of earlier rounds, so the single push counted below belongs to this
        // one.
        server.clearRequests();
        press(page, "saveBillingButton");
        ASSERT_TRUE(waitForCard("Parametres de facturation enregistres"));
        EXPECT_DOUBLE_EQ(service.facturation().tvaPercent, expected);
        EXPECT_DOUBLE_EQ(stored().tvaPercent, expected);
        const auto pushes = server.requestsTo("POST", kFacturation);
        ASSERT_EQ(pushes.size(), 1u);
        EXPECT_EQ(pushes[0].json()["tva_percent"], expected);
        EXPECT_EQ(pushes[0].json()["devise"], "USD");
        EXPECT_EQ(pushes[0].json()["etablissement_nom"], "Chez Awa");
        EXPECT_EQ(service.currency(), "USD");
        // The field is not rewritten after a save: "18,5" stays and does not become "18.50".
        EXPECT_EQ(child<QLineEdit>(page, "tvaInput")->text(), typed);
        dismissCard();
    }
}

// A rate that is not a number from 0 to 100 is refused with a message and
// nothing is saved or sent.
TEST_F(SettingsPageTest, SavingBillingRefusesAnUnreadableRate)
{
    SettingsPage* page = open();
    // A known rate of 16, which none of the typed texts could produce, so an accepted value would
    // show.
    awaitTask(service.setFacturation([] { FacturationSettings s; s.tvaPercent = 16; return s; }(), false));
    // Each text fails in its own way: "abc" is no number, "nan" is a word that number parsers
    // often accept, "250" and "-3" lie outside the range, and "12x" would pass as 12 if only its
    // start were read.
    for (const char* typed : {"abc", "nan", "250", "-3", "12x"}) {
        SCOPED_TRACE(typed);
        child<QLineEdit>(page, "tvaInput")->setText(typed);
        server.clearRequests();
        press(page, "saveBillingButton");
        ASSERT_TRUE(waitUntil([&] { return toasts().count("TVA % invalide : saisissez un nombre entre 0 et 100.") > 0; }));
        // The refusal is a toast and not a card, so waitForCard() cannot be used and the cool-down
        // is passed here.
        testsupport::advanceTimers(clock, AppButton::kDefaultCooldown);
        EXPECT_DOUBLE_EQ(service.facturation().tvaPercent, 16);
        EXPECT_TRUE(server.requestsTo("POST", kFacturation).empty());
    }
}

// The back action returns to the page below; after a theme change, or with no
// page below, to a fresh dashboard instead of a page drawn in the old theme.
TEST_F(SettingsPageTest, BackReturnsToAFreshPage)
{
    int dashboards = 0;
    RouteKeyRegistry::instance().registerScreen(QStringLiteral("dashboard"), [&dashboards](const RouteKeyRegistry::ScreenArgs&) {
        ++dashboards;
        auto* page = new QLabel(QStringLiteral("dashboard"));
        page->setObjectName(QStringLiteral("freshDashboard"));
        return page;
    });
    // Gives the settings page a page below it: home and settings make a depth of 2, and going back
    // must leave 1.
    window.navigator()->setHome(new QLabel(QStringLiteral("home")));
    SettingsPage* page = open();
    ASSERT_EQ(window.navigator()->depth(), 2);
    QTest::mouseClick(child<QToolButton>(page, "settingsBackButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return window.navigator()->depth() == 1; }));
    // Without a theme change the existing home page is shown again and nothing is built.
    EXPECT_EQ(dashboards, 0);

    clock.advance(std::chrono::seconds(1));
    page = open();
    QTest::mouseClick(child<SettingsThemeTile>(page, "themeChoice_dark"), Qt::LeftButton);
    ASSERT_TRUE(waitForCard("Apparence mise a jour"));
    QTest::mouseClick(child<QToolButton>(page, "settingsBackButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return window.navigator()->currentPage()->objectName() == "freshDashboard"; }));
    // The home page built under the old theme is gone as well: the dashboard replaces the whole
    // stack instead of being pushed on top of it.
    EXPECT_EQ(window.navigator()->depth(), 1);
    EXPECT_EQ(dashboards, 1);
    // The registry outlives the test while the counter does not, so the function that refers to it
    // is replaced by an empty one.
    RouteKeyRegistry::instance().registerScreen(QStringLiteral("dashboard"), {});
}

// A click on a tile must change the mode in use, the stored mode and the selection. The previous
// tile has to lose its mark, as the tiles form a single choice.
TEST_F(SettingsPageTest, ChoosingDarkAppliesTheTheme)
{
    SettingsPage* page = open();
    QTest::mouseClick(child<SettingsThemeTile>(page, "themeChoice_dark"), Qt::LeftButton);
    ASSERT_TRUE(waitForCard("Apparence mise a jour"));
    EXPECT_EQ(service.themeMode(), ThemeMode::dark);
    EXPECT_EQ(PreferencesStore::instance().getString(SettingsService::kThemeModeKey), "dark");
    EXPECT_TRUE(child<SettingsThemeTile>(page, "themeChoice_dark")->isSelected());
    EXPECT_FALSE(child<SettingsThemeTile>(page, "themeChoice_system")->isSelected());
}

// A short code or two different codes are refused on the screen and reach no server.
TEST_F(SettingsPageTest, MalformedAdminCodesSendNothing)
{
    SettingsPage* page = open();
    auto* code = child<QLineEdit>(page, "adminCodeInput");
    auto* confirmation = child<QLineEdit>(page, "adminCodeConfirmInput");
    // The fields take digits only, four at most.
    QTest::keyClicks(code, "12a345");
    EXPECT_EQ(code->text(), "1234");

    const struct {
        QString code;
        QString confirmation;
        QString message;
    } cases[] = {
        {"123", "123", "Le code doit contenir exactement 4 chiffres."},
        {"1234", "1243", "Les deux codes ne correspondent pas."},
    };
    for (const auto& c : cases) {
        code->setText(c.code);
        confirmation->setText(c.confirmation);
        press(page, "configureAdminCodeButton");
        ASSERT_TRUE(waitUntil([&] { return toasts().contains(c.message); })) << c.message.toStdString();
        testsupport::advanceTimers(clock, AppButton::kDefaultCooldown);
    }
    // Checked after both rounds, so neither refusal may have sent a request.
    EXPECT_TRUE(server.requestsTo("POST", kAdminCode).empty());
    EXPECT_FALSE(adminCodeLocked(page));
}

// After the server accepts the code, the card turns to the locked note, the
// fields are emptied, and every later opening shows it locked, even offline.
TEST_F(SettingsPageTest, ConfiguredAdminCodeLocksTheCard)
{
    SettingsPage* page = open();
    QTest::keyClicks(child<QLineEdit>(page, "adminCodeInput"), "4739");
    QTest::keyClicks(child<QLineEdit>(page, "adminCodeConfirmInput"), "4739");
    press(page, "configureAdminCodeButton");
    ASSERT_TRUE(waitForCard("Code administrateur configure et verrouille."));

    EXPECT_TRUE(adminCodeLocked(page));
    EXPECT_EQ(child<QWidget>(page, "adminCodeCard")->findChild<QLabel*>("cardExplanation")->text(),
        "Protection des annulations de ventes.");
    // The code must not stay in the hidden fields once the card is locked.
    EXPECT_TRUE(child<QLineEdit>(page, "adminCodeInput")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(page, "adminCodeConfirmInput")->text().isEmpty());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    EXPECT_FALSE(page->isSavingAdminCode());

    window.navigator()->pop();
    // Points at an address where the fake server does not listen, so the locked state can only
    // come from what this device has kept.
    ServerAddress::setOriginForTesting("http://127.0.0.1:9");
    // Still waits for the refresh signal, which the page therefore has to emit even when the
    // server is out of reach.
    SettingsPage* reopened = open();
    EXPECT_TRUE(adminCodeLocked(reopened));
}

// While the code is being configured the loader says so and only its own
// button waits; a failure leaves the form with what was typed.
TEST_F(SettingsPageTest, AdminCodeFailureKeepsTheForm)
{
    SettingsPage* page = open();
    // Scripted after the opening, so only the request that sends the code is held.
    server.script("POST", kAdminCode, Reply::neverAnswer());
    child<QLineEdit>(page, "adminCodeInput")->setText("4739");
    child<QLineEdit>(page, "adminCodeConfirmInput")->setText("4739");
    press(page, "configureAdminCodeButton");

    // The entry is null until the loader appears, so it is tested before its message is read.
    ASSERT_TRUE(waitUntil([] {
        const auto* loader = MessageLoaderService::instance().entry();
        return loader != nullptr && loader->shownMessage() == "Configuration securisee du code...";
    }));
    EXPECT_TRUE(page->isSavingAdminCode());
    EXPECT_FALSE(child<QWidget>(page, "configureAdminCodeButton")->isEnabled());
    // Saving the code must not block the other cards of the page.
    EXPECT_TRUE(child<QWidget>(page, "saveBillingButton")->isEnabled());

    ASSERT_TRUE(waitUntil([this] { return !server.requestsTo("POST", kAdminCode).empty(); }));
    server.releaseHeld();
    // Waits for the type of the card instead of its text, so the wording of the error is free to
    // change.
    ASSERT_TRUE(waitUntil([] { return AppFeedbackService::instance().currentCard() != nullptr
                                    && AppFeedbackService::instance().currentCard()->type() == FeedbackType::error; }));
    // Waited for separately, since the card may appear before the page has cleared its saving
    // state.
    ASSERT_TRUE(waitUntil([page] { return !page->isSavingAdminCode(); }));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    EXPECT_FALSE(adminCodeLocked(page));
    // What was typed is kept, so the user can press the button again without entering the code a
    // second time.
    EXPECT_EQ(child<QLineEdit>(page, "adminCodeInput")->text(), "4739");
    EXPECT_TRUE(child<QWidget>(page, "configureAdminCodeButton")->isEnabled());
}

// A screen closed while its save runs is left alone when the save ends.
TEST_F(SettingsPageTest, ClosedScreenIsNotTouchedAfterASave)
{
    SettingsPage* page = open();
    server.script("POST", kFacturation, Reply::neverAnswer());
    child<QLineEdit>(page, "nomInput")->setText("Apres fermeture");
    press(page, "saveBillingButton");
    // The page may be closed only once the request is under way; otherwise the test would not
    // cover a save that outlives its page.
    ASSERT_TRUE(waitUntil([this] { return !server.requestsTo("POST", kFacturation).empty(); }));
    // Becomes null when the page is deleted, which a plain pointer could not tell.
    QPointer<SettingsPage> watched(page);
    press(page, "closeButton");
    testsupport::flushEvents();
    EXPECT_EQ(window.navigator()->depth(), 1);
    // The page is really destroyed while the save still waits for its answer, so what runs
    // afterwards must not use it.
    ASSERT_TRUE(waitUntil([&watched] { return watched.isNull(); }));

    server.releaseHeld();
    // The loader belongs to a service and not to the page, so its disappearance still marks the
    // end of the save.
    ASSERT_TRUE(waitUntil([] { return !MessageLoaderService::instance().isShowing(); }));
    testsupport::flushEvents();
    EXPECT_NE(cardMessage(), "Parametres de facturation enregistres");
    // The new name is kept locally although the server never answered and the page was gone.
    EXPECT_EQ(service.facturation().etablissementNom, "Apres fermeture");
}

// Two fields per row on a wide window, one per row on a narrow one; the
// theme tiles likewise.
TEST_F(SettingsPageTest, FieldsAndTilesFollowTheWidth)
{
    SettingsPage* page = open();
    auto* name = child<QWidget>(page, "nomInputField");
    auto* phone = child<QWidget>(page, "telephoneInputField");
    auto* system = child<QWidget>(page, "themeChoice_system");
    auto* dark = child<QWidget>(page, "themeChoice_dark");
    EXPECT_EQ(name->y(), phone->y());
    // The space from the right edge of the first field to the left edge of the second must be
    // exactly the page's gap.
    EXPECT_EQ(phone->x() - (name->x() + name->width()), SettingsPage::kGap);
    EXPECT_EQ(system->y(), dark->y());
    EXPECT_EQ(system->width(), dark->width());

    window.resize(560, 900);
    // Lets the resize reach the layouts before positions are read.
    testsupport::flushEvents();
    EXPECT_GT(phone->y(), name->y());
    // Equal x with a larger y means that the second field moved under the first, not merely
    // further down.
    EXPECT_EQ(name->x(), phone->x());
    EXPECT_GT(dark->y(), system->y());
    EXPECT_FALSE(child<ResponsiveGrid>(page, "themeChoices")->isWide());
}
