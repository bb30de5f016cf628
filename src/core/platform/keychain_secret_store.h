#pragma once

#include "core/platform/secret_store.h"

// The system credential store (Credential Manager on Windows, Secret Service on Linux).
class KeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;
};
