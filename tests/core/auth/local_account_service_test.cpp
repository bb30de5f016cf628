/*
 * Checks how accounts kept on the device are created, signed in to, migrated, verified and
 * deleted. The tests call the shared LocalAccountService and then look at what it left in the
 * preferences: the account list, a JSON array under one key, and separate keys for the current
 * profile. Several tests write that list by hand to imitate older or damaged data. The hashing
 * cost is shared state that the fixture lowers before each test, and tests that need the real cost
 * raise it again themselves.
 */
#include "core/auth/local_account_service.h"

#include "core/db/local_database.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QTimer>

#include <algorithm>

using testsupport::awaitTask;

namespace {

PreferencesStore& localAccountPrefs()
{
    return PreferencesStore::instance();
}

LocalAccountService& service()
{
    return LocalAccountService::instance();
}

// The stored list as JSON. A missing key is read as the text "null", which parses to a JSON null
// of size 0 instead of failing.
Json storedAccounts()
{
    return Json::parse(toStd(localAccountPrefs().getString("tiravend_local_accounts_v2").value_or("null")));
}

// The preferences as written to disk, used to look for passwords in clear text anywhere in the
// file. A file that cannot be opened gives an empty text.
QString preferencesFileText()
{
    QFile file(localAccountPrefs().filePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class LocalAccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes the pause when the database closes, so tests that delete data do not wait for
        // it.
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        // A thousand iterations instead of 310000 keeps the many hashes in these tests quick.
        service().setHashIterationsForTesting(1000);
    }

    // Creates a pending account with fixed details. The name and phone have spaces around them on
    // purpose, so trimming is exercised on each creation.
    LocalTiravendAccount create(const QString& email, const QString& password)
    {
        return awaitTask(service().savePendingAccount(email, " Awa ", password, " 0810 ", "retail", "Commerce"));
    }

    InMemorySecretStore secrets;
};

// The address is trimmed and lower-cased before it is stored and compared, but the password is
// taken exactly as typed.
TEST_F(LocalAccountServiceTest, NewAccountKeepsOnlySaltedHashAndMatchesTrimmedLowerCaseAddress)
{
    const LocalTiravendAccount created = create(" USER@X.COM ", "Pass word!");
    EXPECT_EQ(created.email, "user@x.com");
    EXPECT_EQ(created.name, "Awa");
    EXPECT_EQ(created.status, "local_unverified");

    const Json stored = storedAccounts();
    ASSERT_EQ(stored.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& item : stored[0].items())
        keys.push_back(item.key());
    // Compares the names and their order, so an extra field, such as a password in clear text,
    // would fail the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "email", "phone", "sector_code", "sector_label", "status",
                                              "created_at", "password_salt", "password_hash"}));
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(stored[0]["password_salt"])).size(), 16);
    EXPECT_FALSE(preferencesFileText().contains("Pass word!"));
    // Creation also makes this the current account of the device: its address is recorded, it
    // counts as unverified and a placeholder token marks it as pending.
    EXPECT_EQ(localAccountPrefs().getString("local_account_email"), "user@x.com");
    EXPECT_EQ(localAccountPrefs().getBool("tiravend_account_verified"), false);
    EXPECT_EQ(localAccountPrefs().getString("token"), "local_pending_verification");

    EXPECT_TRUE(awaitTask(service().authenticate(" USER@X.COM ", "Pass word!")).has_value());
    // One trailing space or a different first letter makes another password, although the same
    // changes to the address are accepted.
    EXPECT_FALSE(awaitTask(service().authenticate("user@x.com", "Pass word! ")).has_value());
    EXPECT_FALSE(awaitTask(service().authenticate("user@x.com", "pass word!")).has_value());
    EXPECT_FALSE(awaitTask(service().authenticate("other@x.com", "Pass word!")).has_value());
}

// The iteration count is part of the stored hash, so changing the current setting must not lock
// existing accounts out.
TEST_F(LocalAccountServiceTest, HashCarriesItsCostSoEntriesHashedAtFullCostStillVerify)
{
    service().setHashIterationsForTesting(LocalAccountService::kHashIterations);
    create("full@x.com", "pw");
    EXPECT_TRUE(QString::fromStdString(storedAccounts()[0]["password_hash"]).startsWith("pbkdf2_sha256$310000$"));
    // The setting is now 1000 while the entry was hashed with 310000, so the sign-in can succeed
    // only by using the count from the entry.
    service().setHashIterationsForTesting(1000);
    EXPECT_TRUE(awaitTask(service().authenticate("full@x.com", "pw")).has_value());
}

TEST_F(LocalAccountServiceTest, EmptyAddressOrPasswordNeverMatches)
{
    create("a@b.c", "pw");
    // The stored password is empty too, so a plain comparison would accept the empty password
    // tried below.
    localAccountPrefs().setString("tiravend_local_accounts_v2", R"([{"email":"a@b.c","password":""}])");
    for (const auto& [email, password] : std::vector<std::pair<QString, QString>>{{"", "pw"}, {"   ", "pw"}, {"a@b.c", ""}})
        EXPECT_FALSE(awaitTask(service().authenticate(email, password)).has_value()) << email.toStdString();
}

// An entry with its password in clear text is converted when the list is read, and the same
// password must go on working.
TEST_F(LocalAccountServiceTest, LegacyClearEntrySignsInOnceThenIsStoredHashed)
{
    localAccountPrefs().setString("tiravend_local_accounts_v2",
                      R"([{"email":"Old@X.com","name":"Old","password":"s3cret"},{"email":"keep@x.com","password":"k"}])");
    // Even a refused sign-in reads the list and so converts it, while the trailing space still
    // makes the password wrong.
    EXPECT_FALSE(awaitTask(service().authenticate("old@x.com", "s3cret ")).has_value());
    // Reading the list already stored it hashed.
    EXPECT_FALSE(storedAccounts()[0]["password_hash"].get<std::string>().empty());

    const auto account = awaitTask(service().authenticate("old@x.com", "s3cret"));
    ASSERT_TRUE(account.has_value());
    // Matching ignores case, but an old entry keeps its address as it was written.
    EXPECT_EQ(account->email, "Old@X.com");
    const Json stored = storedAccounts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_FALSE(stored[0].contains("password"));
    EXPECT_FALSE(stored[0]["password_hash"].get<std::string>().empty());
    // The old entry had no id. The one given to the caller must be the one stored, or later reads
    // would see a different account.
    EXPECT_EQ(stored[0]["id"], toStd(account->id));
    EXPECT_FALSE(preferencesFileText().contains("s3cret"));
    EXPECT_EQ(localAccountPrefs().getString("local_account_email"), "Old@X.com");

    EXPECT_TRUE(awaitTask(service().authenticate("OLD@x.com", "s3cret")).has_value());
    EXPECT_FALSE(awaitTask(service().authenticate("old@x.com", "wrong")).has_value());
}

// Creating an account over an address that has one would replace its password
// and open its data: refused in French, offering the sign-in, nothing changed.
TEST_F(LocalAccountServiceTest, CreatingAnExistingAddressIsRefused)
{
    const LocalTiravendAccount first = create("a@b.c", "old");
    // Gives the first account a status other than the initial one, so a refused creation that
    // reset it would be noticed.
    awaitTask(service().markCoreLinked("a@b.c"));
    // Makes another address the current one. Without this, a refused creation that switched the
    // current account would leave no trace.
    create("other@b.c", "x");
    const Json before = storedAccounts();
    try {
        create(" A@B.C", "new");
        ADD_FAILURE() << "the second account was created";
    } catch (const LocalAccountTakenError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains("Connectez-vous"));
    }
    // Compares the complete list, hashes and salts included, so even hashing the same password
    // again with a new salt would show.
    EXPECT_EQ(storedAccounts(), before);
    EXPECT_EQ(localAccountPrefs().getString("local_account_email"), "other@b.c");
    const QList<LocalTiravendAccount> list = awaitTask(service().accounts());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, first.id);
    EXPECT_EQ(list[0].status, "core_verified");
    EXPECT_TRUE(awaitTask(service().authenticate("a@b.c", "old")).has_value());
    EXPECT_FALSE(awaitTask(service().authenticate("a@b.c", "new")).has_value());
}

// Two entries of the older clear form: the first sign-in rewrites the list,
// and the second still signs in afterwards.
TEST_F(LocalAccountServiceTest, TwoOldClearEntriesBothSignInOneAfterAnother)
{
    localAccountPrefs().setString("tiravend_local_accounts_v2",
                                  R"([{"email":"one@x.com","password":"p1"},{"email":"two@x.com","password":"p2"}])");
    EXPECT_TRUE(awaitTask(service().authenticate("one@x.com", "p1")).has_value());
    // Status changes between the two sign-ins, so the second entry has to survive those as well.
    awaitTask(service().markVerificationRequested());
    awaitTask(service().updateVerifiedFromServer(true));
    EXPECT_TRUE(awaitTask(service().authenticate("two@x.com", "p2")).has_value());
    EXPECT_TRUE(awaitTask(service().authenticate("one@x.com", "p1")).has_value());
    EXPECT_FALSE(preferencesFileText().contains("\"p2\""));
}

// Hashing at full cost runs off the user-interface thread: its events keep
// being processed while an old entry is migrated.
TEST_F(LocalAccountServiceTest, HashingLeavesTheInterfaceThreadFree)
{
    service().setHashIterationsForTesting(LocalAccountService::kHashIterations);
    localAccountPrefs().setString("tiravend_local_accounts_v2", R"([{"email":"one@x.com","password":"p1"}])");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // An interval of 0 fires whenever the event loop is free. If hashing ran on this thread, the
    // loop would not get to the timer meanwhile.
    ticker.start(0);
    const QList<LocalTiravendAccount> list = awaitTask(service().accounts());
    ticker.stop();
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].passwordHash.startsWith("pbkdf2_sha256$310000$"));
    EXPECT_GT(ticks, 0);
}

// A stored cost above a million iterations is refused, not computed, even
// when the hash is right.
TEST_F(LocalAccountServiceTest, StoredCostAboveTheLimitIsRefused)
{
    const QByteArray salt = QByteArray(16, 's');
    // One above the limit of a million. The key below is derived correctly with this count, so the
    // refusal cannot come from a wrong hash.
    const int iterations = 1'000'001;
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "pw", salt, iterations, 32);
    const Json entry = {{"email", "slow@x.com"},
                        {"password_salt", salt.toBase64().toStdString()},
                        {"password_hash", "pbkdf2_sha256$" + std::to_string(iterations) + "$" + key.toBase64().toStdString()}};
    localAccountPrefs().setString("tiravend_local_accounts_v2", toQt(Json::array({entry}).dump()));
    EXPECT_FALSE(awaitTask(service().authenticate("slow@x.com", "pw")).has_value());
}

// Damaged data must not raise an error: depending on the damage, the whole list or just the entry
// concerned is dropped.
TEST_F(LocalAccountServiceTest, UnreadableOrBlankEntriesReadAsNothing)
{
    // Text that is not JSON and an object in place of the array give an empty list. A numeric
    // address does too, even though the entry before it is usable.
    for (const char* text : {"not json", R"({"email":"a@b.c"})", R"([{"email":"a@b.c"},{"email":5}])"}) {
        localAccountPrefs().setString("tiravend_local_accounts_v2", text);
        EXPECT_TRUE(awaitTask(service().accounts()).isEmpty()) << text;
    }
    // Here the number and the entry with a blank address are skipped and the last one is kept. Its
    // null id is replaced by a new one and its missing status by the initial one.
    localAccountPrefs().setString("tiravend_local_accounts_v2", R"([3,{"email":"  "},{"email":"a@b.c","id":null}])");
    const QList<LocalTiravendAccount> list = awaitTask(service().accounts());
    ASSERT_EQ(list.size(), 1);
    EXPECT_FALSE(list[0].id.isEmpty());
    EXPECT_EQ(list[0].status, "local_unverified");
}

// The state comes from several places: the guest flag, the profile keys and the account list,
// which stays empty in this test.
TEST_F(LocalAccountServiceTest, LoadDerivesStateFromKeysAndEntry)
{
    LocalAccountState empty = awaitTask(service().load());
    EXPECT_FALSE(empty.hasAccount);
    EXPECT_FALSE(empty.isVerified);
    EXPECT_EQ(empty.status, "local_unverified");
    EXPECT_TRUE(empty.email.isEmpty() && empty.name.isEmpty() && empty.phone.isEmpty());

    // Guest mode alone counts as having an account. It is switched off again so that it does not
    // affect the checks that follow.
    SessionManager::setGuest(true);
    EXPECT_TRUE(awaitTask(service().load()).hasAccount);
    SessionManager::setGuest(false);

    // A verification time without a matching entry is enough for the status "verified", but not
    // for having an account.
    localAccountPrefs().setString("profile_email_verified_at", "2026-01-02T03:04:05");
    localAccountPrefs().setString("profile_name", "Profil");
    const LocalAccountState verified = awaitTask(service().load());
    EXPECT_EQ(verified.status, "verified");
    EXPECT_TRUE(verified.isVerified);
    EXPECT_EQ(verified.name, "Profil");
    EXPECT_FALSE(verified.hasAccount);
}

// Follows one account through verification, linking and a withdrawn verification, comparing the
// list entry with the separate profile keys after each step.
TEST_F(LocalAccountServiceTest, ServerVerificationStatusTransitions)
{
    create("a@b.c", "pw");
    awaitTask(service().saveLocalAccount(" Boutique ", " A@B.C ", " Awa K ", " 0999 "));
    EXPECT_EQ(localAccountPrefs().getString("local_account_business_name"), "Boutique");

    awaitTask(service().updateVerifiedFromServer(true, QString("server-time")));
    EXPECT_EQ(awaitTask(service().accounts())[0].status, "verified");
    EXPECT_EQ(localAccountPrefs().getString("profile_email_verified_at"), "server-time");

    // A blank time is not stored as given. Some other non-blank value takes its place, so the
    // account still counts as verified.
    awaitTask(service().markCoreLinked(" A@B.C ", QString("  ")));
    EXPECT_EQ(awaitTask(service().accounts())[0].status, "core_verified");
    EXPECT_FALSE(localAccountPrefs().getString("profile_email_verified_at").value_or("").trimmed().isEmpty());
    EXPECT_NE(localAccountPrefs().getString("profile_email_verified_at"), "  ");

    // The withdrawal clears the time and the status key but not the "core_verified" in the list
    // entry, and load lets that entry decide, so the account still reads as verified.
    awaitTask(service().updateVerifiedFromServer(false));
    EXPECT_FALSE(localAccountPrefs().contains("profile_email_verified_at"));
    EXPECT_EQ(localAccountPrefs().getString("local_account_status"), "local_unverified");
    const LocalAccountState state = awaitTask(service().load());
    EXPECT_EQ(state.status, "core_verified");
    EXPECT_TRUE(state.isVerified);
    EXPECT_EQ(state.businessName, "Boutique");

    // Editing the profile while unverified drops the verification time again.
    localAccountPrefs().setString("profile_email_verified_at", "x");
    awaitTask(service().saveLocalAccount("B", "a@b.c", "N", ""));
    EXPECT_FALSE(localAccountPrefs().contains("profile_email_verified_at"));
}

// A blank address matches no entry, so linking changes only the profile keys.
TEST_F(LocalAccountServiceTest, CoreLinkWithBlankAddressLeavesListUntouched)
{
    create("a@b.c", "pw");
    // The raw text is compared, not the parsed list, so even a rewrite with the same meaning but
    // another layout would be noticed.
    const std::string before = toStd(localAccountPrefs().getString("tiravend_local_accounts_v2").value());
    awaitTask(service().markCoreLinked("  ", QString("t")));
    EXPECT_EQ(toStd(localAccountPrefs().getString("tiravend_local_accounts_v2").value()), before);
    // The profile keys are still written: the address is trimmed to an empty string and the time
    // is stored as given.
    EXPECT_EQ(localAccountPrefs().getString("profile_email"), "");
    EXPECT_EQ(localAccountPrefs().getString("profile_email_verified_at"), "t");
}

// Deletion must clear the account, its profile and the database rows, while the identity of the
// device survives.
TEST_F(LocalAccountServiceTest, DeleteRemovesAccountKeysAndRowsKeepingDeviceIdentity)
{
    create("a@b.c", "pw");
    awaitTask(service().saveLocalAccount("B", "a@b.c", "N", "1"));
    awaitTask(service().markVerificationRequested());
    // Fills the remaining profile keys, so one forgotten by the deletion would turn up in the loop
    // over the leftover keys.
    for (const char* key : {"profile_nom", "profile_postnom", "profile_prenom", "profile_matricule",
                            "profile_departement", "profile_service", "profile_address", "profile_photo"})
        localAccountPrefs().setString(key, "v");
    localAccountPrefs().setString("tiravend_device_uuid", "dev-uuid");
    awaitTask(LocalDatabase::instance().entities().insertEntity("l1", Json{{"nom", "x"}}, "produits"));
    awaitTask(LocalDatabase::instance().entities().insertEntity("l2", Json{{"nom", "y"}}, "produits"));

    // The result counts the deleted database rows, here the two products inserted above, not the
    // account or its keys.
    EXPECT_EQ(awaitTask(service().deleteLocalAccountAndData()), 2);
    // Checks what is left against three permitted names instead of listing the removed keys, so a
    // key added later and not deleted also fails here.
    for (const QString& key : localAccountPrefs().keys())
        EXPECT_TRUE(key == "device_id_guest" || key == "tiravend_device_uuid" || key == "last_connected_email")
            << key.toStdString();
    EXPECT_EQ(localAccountPrefs().getString("tiravend_device_uuid"), "dev-uuid");
    EXPECT_FALSE(awaitTask(service().load()).hasAccount);
}

} // namespace
