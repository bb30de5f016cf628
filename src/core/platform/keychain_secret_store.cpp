#include "core/platform/keychain_secret_store.h"

#include "core/logging/sync_file_logger.h"
#include "core/utils/clock_timer.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <QDebug>
#include <qt6keychain/keychain.h>

#include <coroutine>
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

bool storeAnswered(std::optional<int> error)
{
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

// Resumes its awaiter with whichever comes first: the job's answer (true) or
// the end of the time limit (false). Listens from construction, so an answer
// that comes before the co_await is not missed.
class AnswerWithin {
public:
    AnswerWithin(QKeychain::Job& job, std::chrono::milliseconds limit)
    {
        m_answer = QObject::connect(&job, &QKeychain::Job::finished, &m_timer, [this] { settle(true); });
        QObject::connect(&m_timer, &ClockTimer::timeout, &m_timer, [this] { settle(false); });
        m_timer.start(limit);
    }
    AnswerWithin(const AnswerWithin&) = delete;
    AnswerWithin& operator=(const AnswerWithin&) = delete;

    // `co_await answer.settled()`: true when the job answered in time.
    struct Awaiter {
        AnswerWithin* self;
        bool await_ready() const noexcept { return self->m_settled; }
        void await_suspend(std::coroutine_handle<> waiter) { self->m_waiter = waiter; }
        bool await_resume() const noexcept { return self->m_answered; }
    };
    Awaiter settled() { return Awaiter{this}; }

private:
    void settle(bool answered)
    {
        if (m_settled)
            return;
        m_settled = true;
        m_answered = answered;
        // A late answer must reach nothing.
        QObject::disconnect(m_answer);
        m_timer.stop();
        if (m_waiter)
            m_waiter.resume(); // last: the awaiter may end and free this object
    }

    ClockTimer m_timer;
    QMetaObject::Connection m_answer;
    std::coroutine_handle<> m_waiter;
    bool m_settled = false;
    bool m_answered = false;
};

} // namespace

KeychainSecretStore::KeychainSecretStore(std::chrono::milliseconds jobTimeLimit)
    : m_jobTimeLimit(jobTimeLimit)
{
}

void KeychainSecretStore::startJob(QKeychain::Job& job)
{
    job.start();
}

QCoro::Task<KeychainSecretStore::Outcome> KeychainSecretStore::run(QKeychain::Job* job)
{
    if (m_timedOut)
        co_return Outcome{};
    AnswerWithin answer(*job, m_jobTimeLimit);
    startJob(*job);
    if (co_await answer.settled())
        co_return Outcome{static_cast<int>(job->error()), false};
    noteTimeout();
    co_return Outcome{std::nullopt, true};
}

void KeychainSecretStore::noteTimeout()
{
    if (m_timedOut)
        return;
    m_timedOut = true;
    qWarning().noquote() << "SECRET_STORE_TIMEOUT: the credential store did not answer; the token stays in the preferences";
    SyncFileLogger::logFailure({{"event", "SECRET_STORE_TIMEOUT"},
                                {"limit_ms", static_cast<std::int64_t>(m_jobTimeLimit.count())},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

namespace {

// A job still running may answer late: deleting it now could leave the
// library calling into freed memory, so it deletes itself when it answers.
template <typename JobT>
void letGo(JobPtr<JobT>& job, bool unanswered)
{
    if (unanswered)
        job.release()->setAutoDelete(true);
}

} // namespace

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    const Outcome outcome = co_await run(job.get());
    letGo(job, outcome.unanswered);
    ReadResult result;
    result.answered = storeAnswered(outcome.error);
    if (outcome.error == QKeychain::NoError)
        result.value = job->textData();
    co_return result;
}

QCoro::Task<bool> KeychainSecretStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    const Outcome outcome = co_await run(job.get());
    letGo(job, outcome.unanswered);
    co_return outcome.error == QKeychain::NoError;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    const Outcome outcome = co_await run(job.get());
    letGo(job, outcome.unanswered);
    co_return storeAnswered(outcome.error);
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
