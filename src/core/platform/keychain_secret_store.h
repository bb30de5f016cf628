#pragma once

#include "core/platform/secret_store.h"

#include <chrono>
#include <optional>

namespace QKeychain {
class Job;
}

// The system credential store (Credential Manager on Windows, Secret Service on Linux).
// Each job has a time limit: a store that does not answer in time counts as
// absent for the rest of the run ("SECRET_STORE_TIMEOUT", logged once), so
// start-up and sign-in never wait on it; the late answer changes nothing.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kJobTimeLimit{3000};

    explicit KeychainSecretStore(std::chrono::milliseconds jobTimeLimit = kJobTimeLimit);

    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    bool hasTimedOut() const { return m_timedOut; }

protected:
    // Starts the job, which answers through its finished signal. Tests replace
    // it to script a store that never answers.
    virtual void startJob(QKeychain::Job& job);

private:
    struct Outcome {
        std::optional<int> error; // the job's error code; nothing when it had no answer
        bool unanswered = false;  // started and not answered within the limit
    };
    // Runs the job unless the store was given up earlier in the run.
    QCoro::Task<Outcome> run(QKeychain::Job* job);
    void noteTimeout();

    std::chrono::milliseconds m_jobTimeLimit;
    bool m_timedOut = false;
};
