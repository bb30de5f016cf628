#pragma once

#include "models/local_account_state.h"
#include "models/local_tiravend_account.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

// Creating an account whose e-mail already has one on this device.
class LocalAccountTakenError : public std::runtime_error {
public:
    LocalAccountTakenError();
};

// The accounts created on this device, the keys of the active one and of its
// profile, and its verification status. Passwords are kept as salted
// PBKDF2-HMAC-SHA256 hashes, computed off the user-interface thread; entries
// of the older clear form are rewritten hashed when the list is read.
// Preference write failures reach the caller.
class LocalAccountService {
public:
    static constexpr int kHashIterations = 310000;

    static LocalAccountService& instance();

    QCoro::Task<LocalAccountState> load();
    QCoro::Task<std::optional<LocalTiravendAccount>> current();
    // Never throws: a list that cannot be read is empty, a failed rewrite of
    // migrated entries is logged and the hashed entries are answered anyway.
    QCoro::Task<QList<LocalTiravendAccount>> accounts();
    // The matching account, activated; the password is used as typed.
    QCoro::Task<std::optional<LocalTiravendAccount>> authenticate(QString email, QString password);
    // Opening the account's database may fail; the session is saved anyway.
    QCoro::Task<> activate(LocalTiravendAccount account);
    // Throws LocalAccountTakenError when the address already has an account here.
    QCoro::Task<LocalTiravendAccount> savePendingAccount(QString email, QString name, QString password, QString phone,
                                                         QString sectorCode, QString sectorLabel);
    QCoro::Task<> saveLocalAccount(QString businessName, QString email, QString name, QString phone);
    QCoro::Task<> markCoreLinked(QString email, std::optional<QString> verifiedAt = std::nullopt);
    QCoro::Task<> markVerificationRequested();
    QCoro::Task<> updateVerifiedFromServer(bool verified, std::optional<QString> verifiedAt = std::nullopt);
    // The number of database rows deleted. A database failure reaches the
    // caller after the keys are removed.
    QCoro::Task<qint64> deleteLocalAccountAndData();

    QCoro::Task<> _markAccountStatus(QString email, QString status);

    // Hashing at full cost would make every test that creates an account slow.
    void setHashIterationsForTesting(int iterations);

private:
    void writeAccounts(const QList<LocalTiravendAccount>& accounts);
    struct HashedPassword {
        QString salt;
        QString hash;
        void applyTo(LocalTiravendAccount& account) const;
    };
    QCoro::Task<HashedPassword> hashed(QString password) const;

    int m_hashIterations = kHashIterations;
};
