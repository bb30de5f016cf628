#include "core/platform/keychain_secret_store.h"

#include "core/utils/singleton_registry.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

constexpr auto kService = "TiraVend";
SecretStore* g_override = nullptr;

// Jobs are deleted later: the finished signal is still being delivered when we resume.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};
template <typename JobT>
using JobPtr = std::unique_ptr<JobT, LaterDeleter>;

template <typename JobT>
JobPtr<JobT> makeJob(const QString& key)
{
    JobPtr<JobT> job(new JobT(QString::fromLatin1(kService)));
    job->setKey(key);
    job->setAutoDelete(false);
    // Never let the library write the secret to a plain settings file by itself.
    job->setInsecureFallback(false);
    return job;
}

QCoro::Task<QKeychain::Error> runJob(QKeychain::Job* job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}

bool storeAnswered(QKeychain::Error error)
{
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

} // namespace

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    const auto error = co_await runJob(job.get());
    ReadResult result;
    result.answered = storeAnswered(error);
    if (error == QKeychain::NoError)
        result.value = job->textData();
    co_return result;
}

QCoro::Task<bool> KeychainSecretStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    co_return co_await runJob(job.get()) == QKeychain::NoError;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    co_return storeAnswered(co_await runJob(job.get()));
}

SecretStore& SecretStore::instance()
{
    if (g_override != nullptr)
        return *g_override;
    return processInstance<KeychainSecretStore>();
}

void SecretStore::setInstanceForTesting(SecretStore* store)
{
    g_override = store;
}
