#pragma once

#include "core/db/db_future.h"
#include "core/db/sqlite_connection.h"

#include <QtGlobal>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// One unit of work queued to a database worker. The worker runs `execute` on its
// thread and then hands the outcome over with `finish`; a job the worker refuses
// (closed connection, transaction not open) only gets `finish` with the error.
class DatabaseJob {
public:
    enum class Kind { Statement, Begin, Commit, Rollback, Close };
    // Lane 0 is the connection itself; every transaction gets a lane of its own.
    using Lane = quint64;
    static constexpr Lane kConnectionLane = 0;

    DatabaseJob(Lane lane, Kind kind) : m_lane(lane), m_kind(kind) {}
    virtual ~DatabaseJob() = default;
    DatabaseJob(const DatabaseJob&) = delete;
    DatabaseJob& operator=(const DatabaseJob&) = delete;

    Lane lane() const { return m_lane; }
    Kind kind() const { return m_kind; }

    // Throws on failure; keeps the result until `finish`.
    virtual void execute(SqliteConnection& connection) = 0;
    virtual void finish(std::exception_ptr error) = 0;

private:
    Lane m_lane;
    Kind m_kind;
};

// A job running a function of the connection; the function's result (or its
// exception) is what the awaiting side receives.
template <typename R, typename F>
class FunctionJob final : public DatabaseJob {
public:
    FunctionJob(Lane lane, Kind kind, F function, std::shared_ptr<dbdetail::Completion<R>> completion)
        : DatabaseJob(lane, kind), m_function(std::move(function)), m_completion(std::move(completion))
    {
    }

    void execute(SqliteConnection& connection) override
    {
        if constexpr (std::is_void_v<R>)
            m_function(connection);
        else
            m_result.emplace(m_function(connection));
    }

    void finish(std::exception_ptr error) override
    {
        if (error) {
            m_completion->fail(std::move(error));
        } else if constexpr (std::is_void_v<R>) {
            m_completion->succeed();
        } else {
            m_completion->succeed(std::move(*m_result));
        }
    }

private:
    F m_function;
    std::shared_ptr<dbdetail::Completion<R>> m_completion;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> m_result;
};
