#pragma once

#include <QObject>

#include <coroutine>
#include <memory>
#include <vector>

class DatabaseWorker;

// The user-interface-thread object that database workers answer to: a finished
// job resumes its awaiting coroutine through a queued call on this object.
// Destroying the host stops every worker still attached, then drops the
// resumptions not yet delivered, so no coroutine resumes into a destroyed owner.
class DatabaseWorkerHost final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DatabaseWorkerHost)

public:
    DatabaseWorkerHost() = default;
    ~DatabaseWorkerHost() override;

    // Thread-safe: workers call it when a job ends.
    void resumeLater(std::coroutine_handle<> waiter);

    // Called on the host's thread for every worker that answers to it.
    void attach(const std::shared_ptr<DatabaseWorker>& worker);

private:
    std::vector<std::weak_ptr<DatabaseWorker>> m_workers;
};
