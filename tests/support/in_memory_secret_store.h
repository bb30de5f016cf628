#pragma once

#include "core/platform/secret_store.h"

#include <QMap>

// A credential store in memory; `available = false` behaves like a machine without one.
class InMemorySecretStore final : public SecretStore {
public:
    explicit InMemorySecretStore(bool available = true);
    ~InMemorySecretStore() override;

    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    QMap<QString, QString> entries;
    bool available;
};
