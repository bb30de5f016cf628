#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class DbTxn;
class SqliteConnection;

// The writes of one pull batch, held on this side until the batch reads again
// (or ends) and then sent to the database thread as one job together with that
// read: a record's writes and the read-back of its row cost one round trip
// instead of one each. Reads see every write added before them. A write that
// fails makes the job, and so the read or flush that carried it, fail; the
// writes before it in the job stay in the transaction. Everything added must be
// flushed before the transaction ends (the batch does it last).
class PullBatchWrites {
public:
    // Runs on the database thread; owns what it captures.
    using Write = std::function<void(SqliteConnection&)>;

    explicit PullBatchWrites(DbTxn& txn);
    // Without a transaction: writes are only held, for a caller that sends
    // them itself (takeHeld); a read, a flush or txn() throws and is
    // remembered (neededDatabase), so that the caller knows the work done
    // meanwhile must be done again with a transaction at hand.
    PullBatchWrites();
    ~PullBatchWrites();
    PullBatchWrites(const PullBatchWrites&) = delete;
    PullBatchWrites& operator=(const PullBatchWrites&) = delete;

    void add(Write write);
    void execute(std::string sql, Json params);

    // The held writes, then the read, in one job.
    QCoro::Task<std::vector<Json>> query(std::string sql, Json params = Json::array());
    QCoro::Task<std::optional<Json>> queryFirst(std::string sql, Json params = Json::array());
    // The held writes alone; nothing when none is held.
    QCoro::Task<> flush();

    bool holdsWrites() const { return !m_held.empty(); }
    DbTxn& txn();
    bool neededDatabase() const { return m_neededDatabase; }
    std::vector<Write> takeHeld();

private:
    DbTxn* m_txn = nullptr;
    bool m_neededDatabase = false;
    std::vector<Write> m_held;
};
