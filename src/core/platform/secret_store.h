#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Where the program keeps secrets (bearer tokens): the operating system's
// credential store. Calls report whether the store answered, so callers can
// fall back when no credential store exists on the machine.
class SecretStore {
public:
    struct ReadResult {
        bool answered = false;       // false: no credential store could be reached
        std::optional<QString> value; // nothing when the entry does not exist
    };

    virtual ~SecretStore() = default;
    virtual QCoro::Task<ReadResult> read(QString key) = 0;
    // False when no credential store could be reached.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;

    // The system credential store unless a test installed another (not owned).
    static SecretStore& instance();
    static void setInstanceForTesting(SecretStore* store);
};
