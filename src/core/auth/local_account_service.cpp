/*
 * Keeps the accounts of this device as one JSON list in the preferences, with the active account
 * in separate keys beside it. Signing in and creating an account both go through accounts(), which
 * also hashes old clear passwords, then through activate(), which copies the chosen entry into the
 * keys, saves the session and opens its database. load() joins the two sources, the list entry
 * ahead of the keys. The list is rewritten whole, so each change has to work on a list read after
 * the last wait.
 */
#include "core/auth/local_account_service.h"

#include "core/auth/local_account_keys.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/json_list.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QUuid>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

namespace Keys = LocalAccountKeys;

namespace {

// Has to be a multiple of 4, since hashed() fills the salt as 32-bit words: 16 / 4 = 4 words.
constexpr int kSaltBytes = 16;
// passwordMatches() demands this length of a stored key, so another value here would make it
// refuse the hashes already saved.
constexpr int kDerivedKeyBytes = 32;
// A stored cost above this is refused rather than computed: a planted entry
// must not hold the program for minutes.
constexpr int kMaxStoredIterations = 1'000'000;
const QString kHashScheme = QStringLiteral("pbkdf2_sha256");

PreferencesStore& prefs()
{
    return PreferencesStore::instance();
}

// Turns a refused write into an exception, so that no method carries on as if the value were
// saved.
void require(bool written)
{
    if (!written)
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
}

QString normalised(const QString& email)
{
    return email.trimmed().toLower();
}

QString nonEmptyOr(const std::optional<QString>& value, const QString& fallback)
{
    return value && !value->isEmpty() ? *value : fallback;
}

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              kDerivedKeyBytes);
}

// Timing reveals at most the lengths, which are not secret.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Every byte pair is folded into diff with no early exit, so the time does not tell where the
    // first difference lies. For 0x41 and 0x43 the XOR is 0x02, and that bit stays set to the end.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A full-cost derivation takes most of a second: it never runs on the
// user-interface thread.
QCoro::Task<QByteArray> deriveOffThread(QString password, QByteArray salt, int iterations)
{
    QFuture<QByteArray> deriving = QtConcurrent::run(&derive, password, salt, iterations);
    co_return co_await deriving;
}

// The stored hash reads "pbkdf2_sha256$<iterations>$<base64 key>", so a later
// change of cost still verifies older entries.
QCoro::Task<bool> passwordMatches(LocalTiravendAccount account, QString password)
{
    // An older entry with its password in clear. Two empty texts would compare equal, so an entry
    // with neither hash nor password is refused first.
    if (account.passwordHash.isEmpty())
        co_return !account.password.isEmpty() && constantTimeEqual(account.password.toUtf8(), password.toUtf8());
    // Base64 has no '$', so a good entry splits into exactly three parts, such as pbkdf2_sha256,
    // 310000 and a key of 44 characters (32 bytes).
    const QStringList parts = account.passwordHash.split(QLatin1Char('$'));
    if (parts.size() != 3 || parts[0] != kHashScheme)
        co_return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxStoredIterations)
        co_return false;
    const QByteArray salt = QByteArray::fromBase64(account.passwordSalt.toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[2].toLatin1());
    // fromBase64() skips characters it does not know instead of failing, so damaged text can show
    // up here as a wrong length or an empty salt.
    if (salt.isEmpty() || expected.size() != kDerivedKeyBytes)
        co_return false;
    const QByteArray derived = co_await deriveOffThread(password, salt, iterations);
    co_return constantTimeEqual(derived, expected);
}

// The list as stored now; an unreadable list reads as empty.
QList<LocalTiravendAccount> readStoredAccounts()
{
    const QString text = prefs().getString(Keys::kAccounts).value_or(QStringLiteral("[]"));
    QList<LocalTiravendAccount> out;
    try {
        const Json list = parseJsonChecked(toStd(text));
        if (!list.is_array())
            return {};
        for (const Json& entry : list) {
            // A malformed entry is dropped alone and the rest still load. One without an address
            // could not be found later, as the lookups go by e-mail.
            if (!entry.is_object())
                continue;
            LocalTiravendAccount account = LocalTiravendAccount::fromJson(entry);
            if (!account.email.trimmed().isEmpty())
                out.append(std::move(account));
        }
    } catch (const std::exception&) {
        logSwallowedFailure("LOCAL_ACCOUNTS_UNREADABLE", "account list unreadable");
        return {};
    }
    return out;
}

// The address has to be normalised already: only the stored side is converted here.
bool hasAddress(const QList<LocalTiravendAccount>& list, const QString& address)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const LocalTiravendAccount& account) { return normalised(account.email) == address; });
}

QString activeAddress()
{
    return normalised(nonEmptyOr(prefs().getString(Keys::kEmail), prefs().getString(Keys::kProfileEmail).value_or(QString())));
}

} // namespace

LocalAccountTakenError::LocalAccountTakenError()
    : std::runtime_error(
          "Un compte existe deja avec cette adresse e-mail sur cet appareil. Connectez-vous avec ce compte.")
{
}

LocalAccountService& LocalAccountService::instance()
{
    return processInstance<LocalAccountService>();
}

// Touches new hashes only, since a stored one is checked with its own count. Keep the value within
// 1 to 1,000,000: passwordMatches() refuses a hash with a count outside that range.
void LocalAccountService::setHashIterationsForTesting(int iterations)
{
    m_hashIterations = iterations;
}

QCoro::Task<LocalAccountService::HashedPassword> LocalAccountService::hashed(QString password) const
{
    // Read once, before the wait, so that the count written into the text is the one the key was
    // derived with, even if the setting changes meanwhile.
    const int iterations = m_hashIterations;
    std::array<quint32, kSaltBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray salt(reinterpret_cast<const char*>(words.data()), kSaltBytes);
    const QByteArray key = co_await deriveOffThread(password, salt, iterations);
    co_return HashedPassword{QString::fromLatin1(salt.toBase64()),
                             kHashScheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$')
                                 + QString::fromLatin1(key.toBase64())};
}

// Moves an entry from the clear form to the hashed one. The fields change together because a
// non-empty passwordHash is what accounts() and passwordMatches() go by.
void LocalAccountService::HashedPassword::applyTo(LocalTiravendAccount& account) const
{
    account.passwordSalt = salt;
    account.passwordHash = hash;
    account.password.clear();
}

// Replaces the whole stored list, so an entry absent from the argument is lost.
void LocalAccountService::writeAccounts(const QList<LocalTiravendAccount>& accounts)
{
    require(prefs().setString(Keys::kAccounts, toQt(jsonList(accounts).dump())));
}

// Entries of the older form keep their password in clear, which the list's
// writer drops: each is hashed as soon as the list is read, so that no write
// of the list can lock one out.
QCoro::Task<QList<LocalTiravendAccount>> LocalAccountService::accounts()
{
    QList<LocalTiravendAccount> list = readStoredAccounts();
    struct ClearEntry {
        QString email;
        QString password;
        HashedPassword hashed;
    };
    std::vector<ClearEntry> clear;
    for (const LocalTiravendAccount& account : std::as_const(list)) {
        if (account.passwordHash.isEmpty() && !account.password.isEmpty())
            clear.push_back({account.email, account.password, {}});
    }
    if (clear.empty())
        co_return list;
    for (ClearEntry& entry : clear) {
        QCoro::Task<HashedPassword> hashing = hashed(entry.password);
        entry.hashed = co_await std::move(hashing);
    }
    // Read again: the list may have changed while the hashes were computed.
    list = readStoredAccounts();
    bool migrated = false;
    for (LocalTiravendAccount& account : list) {
        for (const ClearEntry& entry : clear) {
            // Address and password must be unchanged since the first read. An entry that was
            // hashed or given another password during the wait does not get the hash of the old
            // one.
            if (account.passwordHash.isEmpty() && account.email == entry.email && account.password == entry.password) {
                entry.hashed.applyTo(account);
                migrated = true;
            }
        }
    }
    // With no co_await between the second read and this write, no other coroutine of this thread
    // can change the list in between. If the write fails, the clear entries stay stored and the
    // next call hashes them again.
    if (migrated)
        runBestEffort("LOCAL_ACCOUNTS_MIGRATION_WRITE_FAILED", [this, &list] { writeAccounts(list); });
    co_return list;
}

// Nothing comes back when no address is set, or when the keys name one that the list does not
// hold, as can happen after saveLocalAccount().
QCoro::Task<std::optional<LocalTiravendAccount>> LocalAccountService::current()
{
    const QString address = activeAddress();
    if (address.isEmpty())
        co_return std::nullopt;
    for (const LocalTiravendAccount& account : co_await accounts()) {
        if (normalised(account.email) == address)
            co_return account;
    }
    co_return std::nullopt;
}

QCoro::Task<LocalAccountState> LocalAccountService::load()
{
    const QString profileEmail = prefs().getString(Keys::kProfileEmail).value_or(QString());
    const std::optional<QString> profileName = prefs().getString(Keys::kProfileName);
    const QString verifiedAt = prefs().getString(Keys::kProfileEmailVerifiedAt).value_or(QString());
    const std::optional<LocalTiravendAccount> account = co_await current();

    LocalAccountState state;
    // The entry's own status wins, then the stored one; failing both, the verification date
    // decides between the two texts.
    if (account)
        state.status = account->status;
    else
        state.status = nonEmptyOr(prefs().getString(Keys::kStatus),
                                  verifiedAt.trimmed().isEmpty() ? QStringLiteral("local_unverified") : QStringLiteral("verified"));
    // One of three signs is enough: a non-blank date, the entry itself or the stored flag.
    state.isVerified = !verifiedAt.trimmed().isEmpty() || (account && account->isVerified())
        || prefs().getBool(Keys::kAccountVerified).value_or(false);
    state.hasAccount = prefs().getBool(Keys::kExists).value_or(false) || !profileEmail.trimmed().isEmpty() || account
        || SessionManager::isGuest();
    state.name = account ? account->name : nonEmptyOr(prefs().getString(Keys::kName), profileName.value_or(QString()));
    state.email = account ? account->email : nonEmptyOr(prefs().getString(Keys::kEmail), profileEmail);
    // Taken from its key even when there is an entry, since activate() does not write it: it comes
    // from saveLocalAccount().
    state.businessName = prefs().getString(Keys::kBusinessName).value_or(QString());
    state.phone = account ? account->phone
                          : nonEmptyOr(prefs().getString(Keys::kPhone), prefs().getString(Keys::kProfilePhone).value_or(QString()));
    state.sectorLabel = account ? account->sectorLabel : prefs().getString(Keys::kSectorLabel).value_or(QString());
    co_return state;
}

// Makes this entry the active account. A failed write throws at once, leaving the keys before it
// written and no session saved.
QCoro::Task<> LocalAccountService::activate(LocalTiravendAccount account)
{
    require(prefs().setBool(Keys::kExists, true));
    require(prefs().setString(Keys::kEmail, account.email));
    require(prefs().setString(Keys::kName, account.name));
    require(prefs().setString(Keys::kPhone, account.phone));
    require(prefs().setString(Keys::kSectorCode, account.sectorCode));
    require(prefs().setString(Keys::kSectorLabel, account.sectorLabel));
    require(prefs().setString(Keys::kStatus, account.status));
    require(prefs().setBool(Keys::kAccountCreated, true));
    require(prefs().setBool(Keys::kAccountVerified, account.isVerified()));
    require(prefs().setString(Keys::kProfileEmail, account.email));
    require(prefs().setString(Keys::kProfileName, account.name));
    // An account without a phone leaves the profile's number in place, whereas kPhone above is
    // emptied.
    if (!account.phone.isEmpty())
        require(prefs().setString(Keys::kProfilePhone, account.phone));
    if (account.isVerified())
        require(prefs().setString(Keys::kProfileEmailVerifiedAt, SyncTime::nowLocalIso()));
    co_await SessionManager::saveLocalPendingSession(account.email);
    const QString email = account.email;
    std::function<QCoro::Task<>()> openDatabase = [email]() -> QCoro::Task<> {
        co_await LocalDatabase::instance().init(email);
    };
    co_await runBestEffortAsync("local_account_database_open_failed", std::move(openDatabase));
}

// Tries the entries of that address in list order. A null result means an empty field, an unknown
// address or a wrong password, without telling which; a preference write that fails in activate()
// throws instead.
QCoro::Task<std::optional<LocalTiravendAccount>> LocalAccountService::authenticate(QString email, QString password)
{
    const QString address = normalised(email);
    if (address.isEmpty() || password.isEmpty())
        co_return std::nullopt;
    const QList<LocalTiravendAccount> list = co_await accounts();
    for (const LocalTiravendAccount& account : list) {
        if (normalised(account.email) != address)
            continue;
        const bool matches = co_await passwordMatches(account, password);
        // A wrong password does not end the search: should the list hold two entries for one
        // address, the next is tried as well.
        if (!matches)
            continue;
        co_await activate(account);
        co_return account;
    }
    co_return std::nullopt;
}

QCoro::Task<LocalTiravendAccount> LocalAccountService::savePendingAccount(QString email, QString name, QString password,
                                                                          QString phone, QString sectorCode,
                                                                          QString sectorLabel)
{
    const QString address = normalised(email);
    const QString now = SyncTime::nowLocalIso();
    // Creating over an existing address would replace its password and open its data.
    const QList<LocalTiravendAccount> existing = co_await accounts();
    // Checked before hashing, so that a taken address is refused without the cost of a derivation.
    if (hasAddress(existing, address))
        throw LocalAccountTakenError();
    const HashedPassword secret = co_await hashed(password);
    // Another call may have created the same address while the hash was computed, so the list is
    // read and checked again. From here to writeAccounts() there is no co_await, which keeps the
    // check valid.
    QList<LocalTiravendAccount> list = readStoredAccounts();
    if (hasAddress(list, address))
        throw LocalAccountTakenError();

    LocalTiravendAccount account;
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.name = name.trimmed();
    account.email = address;
    account.phone = phone.trimmed();
    account.sectorCode = sectorCode;
    account.sectorLabel = sectorLabel;
    account.status = QStringLiteral("local_unverified");
    account.createdAt = now;
    secret.applyTo(account);

    list.append(account);
    writeAccounts(list);
    co_await activate(account);
    require(prefs().setBool(Keys::kExists, true));
    co_return account;
}

// Sets the keys only; the account list, the session and the database are left alone. Name, address
// and phone go to both the account's and the profile's keys, as load() reads the first and falls
// back on the second.
QCoro::Task<> LocalAccountService::saveLocalAccount(QString businessName, QString email, QString name, QString phone)
{
    require(prefs().setBool(Keys::kExists, true));
    require(prefs().setString(Keys::kName, name.trimmed()));
    require(prefs().setString(Keys::kEmail, normalised(email)));
    require(prefs().setString(Keys::kBusinessName, businessName.trimmed()));
    require(prefs().setString(Keys::kPhone, phone.trimmed()));
    require(prefs().setString(Keys::kProfileName, name.trimmed()));
    require(prefs().setString(Keys::kProfileEmail, normalised(email)));
    require(prefs().setString(Keys::kProfilePhone, phone.trimmed()));
    // The date has to go for an unverified account, because load() takes its presence as proof by
    // itself.
    if (!prefs().getBool(Keys::kAccountVerified).value_or(false)) {
        require(prefs().remove(Keys::kProfileEmailVerifiedAt));
        require(prefs().setString(Keys::kStatus, QStringLiteral("local_unverified")));
    }
    co_return;
}

// Going through accounts() matters: old clear entries are hashed before the rewrite, which would
// drop their passwords. Every entry with that address is changed; an unknown address changes none.
QCoro::Task<> LocalAccountService::_markAccountStatus(QString email, QString status)
{
    const QString address = normalised(email);
    QList<LocalTiravendAccount> list = co_await accounts();
    for (LocalTiravendAccount& account : list) {
        if (normalised(account.email) == address)
            account.status = status;
    }
    writeAccounts(list);
}

QCoro::Task<> LocalAccountService::markCoreLinked(QString email, std::optional<QString> verifiedAt)
{
    const QString address = normalised(email);
    // load() prefers the entry's status to the key, so the entry is updated along with the keys.
    // Without an address there is no entry to look for.
    if (!address.isEmpty())
        co_await _markAccountStatus(address, QStringLiteral("core_verified"));
    require(prefs().setString(Keys::kStatus, QStringLiteral("core_verified")));
    require(prefs().setBool(Keys::kAccountVerified, true));
    require(prefs().setString(Keys::kProfileEmail, address));
    // A missing or blank date becomes the present time, as a blank one counts for nothing in
    // load().
    const QString given = verifiedAt.value_or(QString()).trimmed();
    require(prefs().setString(Keys::kProfileEmailVerifiedAt, given.isEmpty() ? SyncTime::nowLocalIso() : given));
}

QCoro::Task<> LocalAccountService::markVerificationRequested()
{
    require(prefs().setString(Keys::kVerificationRequestedAt, SyncTime::nowLocalIso()));
    co_return;
}

QCoro::Task<> LocalAccountService::updateVerifiedFromServer(bool verified, std::optional<QString> verifiedAt)
{
    if (!verified) {
        require(prefs().remove(Keys::kProfileEmailVerifiedAt));
        require(prefs().setBool(Keys::kAccountVerified, false));
        require(prefs().setString(Keys::kStatus, QStringLiteral("local_unverified")));
        co_return;
    }
    require(prefs().setString(Keys::kProfileEmailVerifiedAt, verifiedAt.value_or(SyncTime::nowLocalIso())));
    require(prefs().setBool(Keys::kAccountVerified, true));
    require(prefs().setString(Keys::kStatus, QStringLiteral("verified")));
    // The call names no address, so the verification is applied to the entry of the active
    // account.
    const QString address = activeAddress();
    if (!address.isEmpty())
        co_await _markAccountStatus(address, QStringLiteral("verified"));
}

// Removes the keys, then the database rows, then the session. A step that throws ends the deletion
// there, so a database failure leaves the session in place. With kAccounts among the keys, every
// account of the device goes, not just the active one.
QCoro::Task<qint64> LocalAccountService::deleteLocalAccountAndData()
{
    for (const QLatin1String key :
         {Keys::kAccounts, Keys::kExists, Keys::kName, Keys::kEmail, Keys::kBusinessName, Keys::kPhone,
          Keys::kVerificationRequestedAt, Keys::kSectorCode, Keys::kSectorLabel, Keys::kStatus, Keys::kProfileName,
          Keys::kProfileEmail, Keys::kProfileNom, Keys::kProfilePostnom, Keys::kProfilePrenom, Keys::kProfileMatricule,
          Keys::kProfileDepartement, Keys::kProfileService, Keys::kProfilePhone, Keys::kProfileAddress,
          Keys::kProfilePhoto, Keys::kProfileEmailVerifiedAt, Keys::kAccountVerified, Keys::kAccountCreated})
        require(prefs().remove(key));
    const qint64 deleted = co_await LocalDatabase::instance().guestTransfer().deleteAllLocalUserData();
    co_await SessionManager::clear(false);
    co_return deleted;
}
