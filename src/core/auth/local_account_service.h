#pragma once

#include "models/local_account_state.h"
#include "models/local_tiravend_account.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The accounts created on this device, the keys of the active one and of its
// profile, and its verification status. Passwords are kept as salted
// PBKDF2-HMAC-SHA256 hashes; entries of the older clear form still sign in
// once and are then rewritten hashed. Preference write failures reach the caller.
class LocalAccountService {
public:
    static constexpr int kHashIterations = 310000;

    static LocalAccountService& instance();

    QCoro::Task<LocalAccountState> load();
    QCoro::Task<std::optional<LocalTiravendAccount>> current();
    QCoro::Task<QList<LocalTiravendAccount>> accounts();
    // The matching account, activated; the password is used as typed.
    QCoro::Task<std::optional<LocalTiravendAccount>> authenticate(QString email, QString password);
    // Opening the account's database may fail; the session is saved anyway.
    QCoro::Task<> activate(LocalTiravendAccount account);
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
    void setPassword(LocalTiravendAccount& account, const QString& password) const;

    int m_hashIterations = kHashIterations;
};
