/*
 * Each test drives a SettingsService and checks it in up to three places: its getters, the
 * preferences it writes and the requests a scripted server receives. The preferences are reached
 * through a process-wide instance, while the server and the service belong to the fixture and are
 * new for each test. Changes go from the service to the preferences and, for billing settings and
 * the admin code, on to the server; a refresh brings the server's copy back. A stored mark links
 * the two ways: while it is set, a refresh pushes the local copy before it reads.
 */
#include "core/settings/settings_service.h"

#include "core/logging/sync_file_logger.h"
#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/local_runtime_reset_service.h"
#include "core/session/session_manager.h"
#include "core/session/session_source_of_truth.h"
#include "support/await_task.h"
#include "support/console_capture.h"
#include "support/fake_back_office.h"
#include "support/fake_settings_routes.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_feedback.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;

namespace {

constexpr const char* kFacturation = FakeSettingsRoutes::kFacturationPath;
constexpr const char* kAdminCode = FakeSettingsRoutes::kAdminCodePath;

PreferencesStore& prefs()
{
    return PreferencesStore::instance();
}

// Reads the billing settings back from the preferences and not from the service, so a test can
// tell what was stored from what is only held in memory. A missing key is read as an empty string.
FacturationSettings storedSettings()
{
    return FacturationSettings::fromJson(
        parseJsonLenient(toStd(prefs().getString(SettingsService::kFacturationKey).value_or(QString()))));
}

class SettingsServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is a member of the fixture, so its origin is set again for each test, before
        // the first request can leave.
        ServerAddress::setOriginForTesting(server.origin());
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    }

    // What the device had on its last run, as if it came from an earlier start.
    FacturationSettings localCopy() const
    {
        // The values differ from the server's default copy (shop name, currency), so a test can
        // tell at once which of the two the service holds after a refresh.
        FacturationSettings settings;
        settings.etablissementNom = "Mon Magasin";
        settings.tvaPercent = 18;
        settings.adminCodeConfigured = true;
        settings.devise = "USD";
        return settings;
    }

    // Members are destroyed in reverse order: the service goes first, while the server it talks to
    // still exists.
    InMemorySecretStore secrets;
    FakeBackOffice server;
    RecordingFeedback feedback;
    SettingsService service;
};

} // namespace

TEST_F(SettingsServiceTest, InitReadsThemeCurrencyAndBillingSettings)
{
    // The preferences must be filled before init(), which reads them. The separate currency is EUR
    // while the billing settings say USD, so the two sources disagree on purpose.
    prefs().setString(SettingsService::kThemeModeKey, "dark");
    prefs().setString(SettingsService::kCurrencyKey, "EUR");
    prefs().setString(SettingsService::kFacturationKey, toQt(localCopy().toJson().dump()));
    awaitTask(service.init());
    EXPECT_EQ(service.themeMode(), ThemeMode::dark);
    EXPECT_EQ(service.facturation(), localCopy());
    // The billing settings' currency wins and is written back.
    EXPECT_EQ(service.currency(), "USD");
    EXPECT_EQ(prefs().getString(SettingsService::kCurrencyKey), "USD");
}

// Without a stored copy the defaults take the stored currency; an unknown theme is system.
TEST_F(SettingsServiceTest, InitWithoutBillingSettingsUsesDefaultsWithStoredCurrency)
{
    prefs().setString(SettingsService::kThemeModeKey, "sepia");
    // The value has spaces around it and is a lower-case short form. init() turns " cf " into
    // "FC", so a stored currency is normalised on reading and not only in setCurrency().
    prefs().setString(SettingsService::kCurrencyKey, " cf ");
    awaitTask(service.init());
    EXPECT_EQ(service.themeMode(), ThemeMode::system);
    EXPECT_EQ(service.currency(), "FC");
    // "FC" is also the default currency of FacturationSettings, so taking over the stored currency
    // leaves the settings equal to a default-made object.
    EXPECT_EQ(service.facturation(), FacturationSettings());
}

// A corrupt stored copy leaves the defaults (in "FC") while the currency keeps "app_currency".
TEST_F(SettingsServiceTest, CorruptBillingSettingsGiveDefaultsButKeepTheCurrency)
{
    prefs().setString(SettingsService::kCurrencyKey, "usd");
    // The text stops inside a string value, so it is not complete JSON. init() has to finish
    // without an exception all the same.
    prefs().setString(SettingsService::kFacturationKey, "{\"etablissement_nom\": \"Chez");
    awaitTask(service.init());
    EXPECT_EQ(service.facturation(), FacturationSettings());
    EXPECT_EQ(service.facturation().devise, "FC");
    // Here the two holders differ: the defaults say "FC" but the service says "USD". A currency
    // that comes from stored billing settings overrides the separate key, as in the first test;
    // one that comes only from the defaults does not.
    EXPECT_EQ(service.currency(), "USD");
}

TEST_F(SettingsServiceTest, ThemeChangeIsPublishedAndStored)
{
    std::vector<ThemeMode> seen;
    // The slot holds a reference to a local vector and has no context object, so the connection
    // lasts as long as the service. No theme may be set after the test body ends.
    QObject::connect(&service, &SettingsService::themeModeChanged, [&seen](ThemeMode mode) { seen.push_back(mode); });
    awaitTask(service.setThemeMode(ThemeMode::dark));
    awaitTask(service.setThemeMode(ThemeMode::light));
    // The list must match as a whole, so each call publishes exactly once and in call order.
    EXPECT_EQ(seen, (std::vector<ThemeMode>{ThemeMode::dark, ThemeMode::light}));
    EXPECT_EQ(prefs().getString(SettingsService::kThemeModeKey), "light");
    // The theme belongs to the device: setting it sends nothing, unlike the currency below.
    EXPECT_TRUE(server.requests().empty());
}

// A currency change sets both holders, both preferences and pushes the whole settings.
TEST_F(SettingsServiceTest, CurrencyChangeIsStoredEverywhereAndPushed)
{
    // Gives the server working answers for the settings paths and keeps a copy that a successful
    // push changes; routes.settings() reads that copy.
    FakeSettingsRoutes routes(server);
    QStringList published;
    QObject::connect(&service, &SettingsService::currencyChanged, [&published](const QString& c) { published << c; });

    awaitTask(service.setCurrency("usd"));

    EXPECT_EQ(service.currency(), "USD");
    EXPECT_EQ(service.facturation().devise, "USD");
    EXPECT_EQ(prefs().getString(SettingsService::kCurrencyKey), "USD");
    EXPECT_EQ(storedSettings().devise, "USD");
    // One signal, although the change touches both the currency and the billing settings. A
    // listener gets the normalised "USD", not the "usd" that was passed in.
    EXPECT_EQ(published, QStringList{"USD"});
    const auto pushes = server.requestsTo("POST", kFacturation);
    // ASSERT and not EXPECT, because the next lines index the first element.
    ASSERT_EQ(pushes.size(), 1u);
    // The comparison covers the whole body, so a push with only the changed field would fail. The
    // body calls the currency "currency", while the server's copy read below calls it "devise".
    EXPECT_EQ(pushes[0].json(), service.facturation().toBillingJson());
    EXPECT_EQ(pushes[0].json()["currency"], "USD");
    // Confirmed by the server: nothing left to push.
    EXPECT_FALSE(prefs().contains(SettingsService::kUnconfirmedPushKey));

    awaitTask(service.setCurrency("cf"));
    EXPECT_EQ(service.currency(), "FC");
    // The second change goes the same way: "cf" becomes "FC" before it is sent, so the server
    // never holds the short form.
    EXPECT_EQ(routes.settings()["devise"], "FC");
}

// Only a 200 answer counts; an envelope and a bare object read alike; an answer
// holding no settings at all (`data` null) changes nothing.
TEST_F(SettingsServiceTest, RefreshTakesOnlyUsableAnswers)
{
    const Json serverCopy = FakeSettingsRoutes::defaultSettings();
    struct Case {
        const char* name;
        Reply reply;
        bool applied;
    };
    // The rows with status 201, 304 and 500 carry the same valid settings as the accepted ones, so
    // the status alone must rule them out. The other refused rows have a body without a settings
    // object, or no answer at all. An empty object must not be read as a full set of defaults,
    // which would wipe the shop's name and tax rate.
    const Case cases[] = {
        {"envelope", Reply::envelope(serverCopy), true},
        {"bare object", Reply::json(200, serverCopy), true},
        {"created", Reply::json(201, serverCopy), false},
        {"not modified", Reply::json(304, serverCopy), false},
        {"server error", Reply::json(500, serverCopy), false},
        {"data null", Reply::envelope(nullptr), false},
        {"data empty", Reply::envelope(Json::object()), false},
        {"list", Reply::json(200, Json::array({serverCopy})), false},
        {"not json", Reply::text(200, "<html>", "text/html"), false},
        {"network failure", Reply::closeWithoutAnswer(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preferences outlive one pass of the loop. Clearing them and storing the local copy
        // again gives each case the same start, whatever the case before it changed.
        prefs().clear();
        // With false, no unconfirmed push is left behind, so the refresh below has nothing to send
        // first and its POST check can expect none.
        awaitTask(service.setFacturation(localCopy(), false));
        // The raw text is kept, not the parsed settings, so even a rewrite with equal content but
        // another layout would be noticed.
        const QString storedBefore = prefs().getString(SettingsService::kFacturationKey).value_or("");
        server.script("GET", kFacturation, c.reply);
        // Drops what the set-up of this case may have sent, so that the check below sees only the
        // refresh's own requests.
        server.clearRequests();

        awaitTask(service.refreshFacturationFromServer());

        EXPECT_TRUE(server.requestsTo("POST", kFacturation).empty());
        if (c.applied) {
            EXPECT_EQ(service.facturation(), FacturationSettings::fromJson(serverCopy));
            // The currency held beside the settings follows too: it was USD with the local copy
            // and becomes the server's FC.
            EXPECT_EQ(service.currency(), "FC");
            EXPECT_EQ(storedSettings(), FacturationSettings::fromJson(serverCopy));
        } else {
            EXPECT_EQ(service.facturation(), localCopy());
            EXPECT_EQ(service.facturation().etablissementNom, "Mon Magasin");
            EXPECT_EQ(service.facturation().tvaPercent, 18);
            EXPECT_TRUE(service.facturation().adminCodeConfigured);
            EXPECT_EQ(prefs().getString(SettingsService::kFacturationKey), storedBefore);
        }
    }
}

// Malformed codes fail with the one sentence and never reach the server.
TEST_F(SettingsServiceTest, MalformedAdminCodesSendNothing)
{
    // The routes are in place so that a code sent by mistake would get a normal answer and be
    // recorded, not fail for another reason.
    FakeSettingsRoutes routes(server);
    // The pairs cover a letter, too few and too many digits, a final newline, a leading space, two
    // different codes, empty input and Arabic-Indic digits. The newline catches a pattern whose
    // end anchor also matches before a final line break. The last pair catches a check that
    // accepts any Unicode digit instead of 0 to 9. Spaces are refused, not trimmed.
    const std::pair<QString, QString> cases[] = {{"12a4", "12a4"}, {"123", "123"}, {"12345", "12345"},
        {"1234\n", "1234\n"}, {" 1234", " 1234"}, {"1234", "1243"}, {"", ""}, {"١٢٣٤", "١٢٣٤"}};
    for (const auto& [code, confirmation] : cases) {
        try {
            awaitTask(service.configureAdminCode(code, confirmation));
            // Records the failure and goes on, so one accepted code does not hide the results of
            // the remaining pairs.
            ADD_FAILURE() << "accepted " << code.toStdString();
        } catch (const AdminCodeError& error) {
            EXPECT_EQ(error.message(), "Le code doit contenir exactement 4 chiffres identiques.");
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SettingsServiceTest, AdminCodeFailuresCarryTheirMessage)
{
    struct Case {
        const char* name;
        Reply reply;
        QString expected;
    };
    // The server's own message is shown only when it is a text. A missing message, a null one, a
    // body that is not JSON and a lost connection all give the same general sentence, so the user
    // never sees an empty or technical text.
    const Case cases[] = {
        {"offline", Reply::closeWithoutAnswer(), "Impossible de configurer le code administrateur."},
        {"refusal with message", Reply::json(409, {{"message", "Code deja configure."}}), "Code deja configure."},
        {"refusal without message", Reply::json(422, {{"error", "x"}}), "Impossible de configurer le code administrateur."},
        {"refusal with null message", Reply::json(422, {{"message", nullptr}}),
            "Impossible de configurer le code administrateur."},
        {"refusal not json", Reply::text(500, "oops"), "Impossible de configurer le code administrateur."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass replaces the answer for this path, so the same valid code meets a different
        // failure each time.
        server.script("POST", kAdminCode, c.reply);
        try {
            awaitTask(service.configureAdminCode("4739", "4739"));
            ADD_FAILURE() << "succeeded";
        } catch (const AdminCodeError& error) {
            EXPECT_EQ(error.message(), c.expected);
        }
    }
    // Checked once after the loop: not one of the failures may have switched the flag on.
    EXPECT_FALSE(service.facturation().adminCodeConfigured);
}

// After a success the device knows only the server's flags: the code itself is
// in no preference, log file or console line.
TEST_F(SettingsServiceTest, ConfiguredAdminCodeLeavesOnlyTheFlags)
{
    FakeSettingsRoutes routes(server);
    // Created before init(), so that what the service prints from its start onwards is captured
    // too.
    ConsoleCapture console;
    awaitTask(service.init());
    // Makes sure there is at least one log file. Without it the search through the logs could pass
    // because there was nothing to read.
    SyncFileLogger::logFailure(Json{{"event", "TEST_MARKER"}});

    const FacturationSettings result = awaitTask(service.configureAdminCode("4739", "4739"));

    EXPECT_TRUE(result.adminCodeConfigured);
    EXPECT_TRUE(result.adminCodeLocked);
    // The time equals the server's constant, so it was taken from the answer and not from the
    // device's clock.
    EXPECT_EQ(result.adminCodeConfiguredAt, FakeSettingsRoutes::kConfiguredAt);
    EXPECT_EQ(service.facturation(), result);
    EXPECT_TRUE(storedSettings().adminCodeConfigured);
    const auto sent = server.requestsTo("POST", kAdminCode);
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared: the code and its confirmation are sent, and nothing else.
    EXPECT_EQ(sent[0].json(), (Json{{"admin_code", "4739"}, {"admin_code_confirmation", "4739"}}));

    // Looks at each key and at the raw value behind it, so a code stored as a number or inside a
    // nested object would be found as well.
    for (const QString& key : prefs().keys()) {
        EXPECT_FALSE(key.contains("4739"));
        EXPECT_FALSE(QString::fromStdString(prefs().rawValue(key)->dump()).contains("4739")) << key.toStdString();
    }
    // The file on disk is searched separately, since it may hold something that the values in
    // memory no longer show.
    QFile prefsFile(prefs().filePath());
    ASSERT_TRUE(prefsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(prefsFile.readAll().contains("4739"));
    const QDir logs(SyncFileLogger::logDir());
    // An empty folder would make the loop below pass without checking anything.
    ASSERT_FALSE(logs.entryList(QDir::Files).isEmpty());
    for (const QString& name : logs.entryList(QDir::Files)) {
        QFile file(logs.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("4739")) << name.toStdString();
    }
    for (const QString& line : console.lines())
        EXPECT_FALSE(line.contains("4739")) << line.toStdString();
}

TEST_F(SettingsServiceTest, TaxAndDiscountRules)
{
    FacturationSettings settings;
    settings.tvaPercent = 16;
    awaitTask(service.setFacturation(settings, false));
    // At 16 percent, 1000 gives 160 and 12.5 gives 2. A negative amount gives 0, not a negative
    // tax of -0.8.
    const std::pair<double, double> taxes[] = {{1000, 160}, {0, 0}, {-5, 0}, {12.5, 2}};
    for (const auto& [amount, tax] : taxes)
        EXPECT_DOUBLE_EQ(service.computeTax(amount), tax) << amount;

    settings.tvaPercent = 0;
    awaitTask(service.setFacturation(settings, false));
    // A rate of 0 is a valid setting and gives no tax; it must not fall back to a default rate.
    EXPECT_EQ(service.computeTax(1000), 0);

    // The discount is held between 0 and the subtotal: 150 on 100 becomes 100, and -5 becomes 0. A
    // negative subtotal leaves no room for a discount, so 5 on -10 gives 0. NaN needs its own case
    // because every ordered comparison with it is false, so it can slip through a plain range
    // check.
    const std::tuple<double, double, double> discounts[] = {
        {0, 5, 0}, {100, 150, 100}, {100, -5, 0}, {100, 20, 20}, {-10, 5, 0}, {100, std::nan(""), 0}};
    for (const auto& [subtotal, discount, expected] : discounts)
        EXPECT_DOUBLE_EQ(service.normalizeDiscount(subtotal, discount), expected) << subtotal << " " << discount;
}

// A change made while the server is unreachable is not lost to the server's
// older copy: it survives a restart, a refresh keeps it (taking only the
// code's status from the server), and the next refresh with a working
// server pushes it first.
TEST_F(SettingsServiceTest, UnconfirmedEditSurvivesRestartAndRefreshUntilPushed)
{
    // The server's older copy has an admin code configured, which the local edit does not. That
    // makes it visible which fields a refresh takes from which side.
    Json serverCopy = FakeSettingsRoutes::defaultSettings();
    serverCopy["admin_code_configured"] = true;
    serverCopy["admin_code_configured_at"] = "2026-01-01T00:00:00Z";
    FakeSettingsRoutes routes(server, serverCopy);
    // Scripted after the routes, so it replaces only their POST answer. Reads still work, which
    // gives a server that can be read but not written.
    server.script("POST", kFacturation, Reply::closeWithoutAnswer());

    FacturationSettings edit;
    edit.etablissementNom = "Mon Magasin";
    edit.tvaPercent = 18;
    // Without the second argument the change is pushed. The failed push does not throw; it leaves
    // the mark that the next line checks.
    awaitTask(service.setFacturation(edit));
    EXPECT_EQ(prefs().getBool(SettingsService::kUnconfirmedPushKey), true);

    // Restart: a new service reads what was stored.
    prefs().reload();
    // The preferences were just reloaded, so this second service can know the edit only from what
    // was stored, not from the first service's memory.
    SettingsService restarted;
    awaitTask(restarted.init());
    EXPECT_EQ(restarted.facturation().etablissementNom, "Mon Magasin");

    // The push is still not confirmed: the local copy stays, the code's status comes from the server.
    server.clearRequests();
    awaitTask(restarted.refreshFacturationFromServer());
    // One attempt per refresh: a push that fails is not repeated within the same call.
    EXPECT_EQ(server.requestsTo("POST", kFacturation).size(), 1u);
    EXPECT_EQ(restarted.facturation().etablissementNom, "Mon Magasin");
    EXPECT_EQ(restarted.facturation().tvaPercent, 18);
    // The edit was made with this flag off, so true can only come from the server's copy.
    EXPECT_TRUE(restarted.facturation().adminCodeConfigured);
    EXPECT_EQ(restarted.facturation().adminCodeConfiguredAt, "2026-01-01T00:00:00Z");
    EXPECT_TRUE(storedSettings().adminCodeConfigured);
    EXPECT_EQ(prefs().getBool(SettingsService::kUnconfirmedPushKey), true);
    // The failed pushes never changed the server's copy, so the two sides still differ at this
    // point.
    EXPECT_EQ(routes.settings()["etablissement_nom"], "Boutique Serveur");

    // The server answers again: the local copy goes first, then the server's (now equal) copy is read.
    routes.install();
    // The routes are installed again, which puts back a working POST. The earlier requests are
    // dropped so that the order of the next two can be checked by index.
    server.clearRequests();
    awaitTask(restarted.refreshFacturationFromServer());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The order matters: a GET sent first would bring back "Boutique Serveur" and the edit would
    // be lost.
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].json()["etablissement_nom"], "Mon Magasin");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(routes.settings()["etablissement_nom"], "Mon Magasin");
    EXPECT_EQ(routes.settings()["tva_percent"], 18.0);
    EXPECT_EQ(restarted.facturation().etablissementNom, "Mon Magasin");
    EXPECT_TRUE(restarted.facturation().adminCodeConfigured);
    // A confirmed push removes the key and does not store false, so the test asks whether the key
    // exists.
    EXPECT_FALSE(prefs().contains(SettingsService::kUnconfirmedPushKey));

    // Confirmed: later refreshes only read.
    server.clearRequests();
    awaitTask(restarted.refreshFacturationFromServer());
    EXPECT_TRUE(server.requestsTo("POST", kFacturation).empty());
}

// The mark is not a cache: the runtime reset keeps it, the full reset removes it.
TEST_F(SettingsServiceTest, UnconfirmedMarkGoesOnlyWithTheFullReset)
{
    EXPECT_FALSE(LocalRuntimeResetService::isCacheLikeKey(SettingsService::kUnconfirmedPushKey));
    // The mark is set directly, without a failed push, because only the two resets are tested
    // here.
    prefs().setBool(SettingsService::kUnconfirmedPushKey, true);
    awaitTask(LocalRuntimeResetService::clearRuntime("TEST"));
    EXPECT_TRUE(prefs().contains(SettingsService::kUnconfirmedPushKey));
    awaitTask(SessionSourceOfTruth::clearAll("SESSION_CLEAR"));
    EXPECT_FALSE(prefs().contains(SettingsService::kUnconfirmedPushKey));
}
