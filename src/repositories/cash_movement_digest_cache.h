#pragma once

#include "core/utils/async_mutex.h"
#include "core/utils/json.h"
#include "repositories/caisse_balance_calculator.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

// What register balances need of every stored cash movement (the three
// movement resources), kept in the file and in memory.
//
// In the file: `cash_movement_facts`, one compact digest per movement row,
// and `cash_movement_fact_changes`, the row ids every write has touched since the
// facts were last brought up to date (triggers of the file itself, so every
// connection and every run notes its writes). A read brings the facts up to
// date from the noted rows alone, decoding only those payloads, and checks
// at the first read of a connection (or after another connection wrote) that
// the facts cover exactly the movement rows, by count and row-id sum from the
// indexes. Facts missing, of another version or disagreeing are made again
// from every row once, the payloads decoded off the database worker.
//
// In memory: the visible movements summed per register and workspace, built
// from the facts on the database worker at the first read of a connection (or
// for another list of registers) and then moved by each noted row alone (its
// old fact taken out, its new one put in).
// Nothing of this runs on the caller's thread but the balances themselves.
class CashMovementDigestCache final {
    Q_DISABLE_COPY_MOVE(CashMovementDigestCache)

public:
    CashMovementDigestCache() = default;

    // The registers with their balances over the movements visible in the
    // workspace shown (see CaisseBalanceCalculator). A database error reaches
    // the caller; the next read builds the sums again from the file.
    QCoro::Task<std::vector<Json>> withBalances(std::vector<Json> registers);

    // Version of the stored facts: raised whenever what a fact holds or how
    // a payload becomes one changes, so older facts are made again.
    static constexpr int kFactsVersion = 1;

    // The sums, filled and moved on the database worker while the owner
    // waits for the job.
    struct Kept {
        // The visible movements summed for the registers last asked about,
        // outside the demo workspace [0] and in it [1]; none until asked.
        std::optional<CashMovementSums> sums[2];
    };

private:
    AsyncMutex m_refreshing;
    quint64 m_connection = 0;
    bool m_loaded = false;
    std::int64_t m_totalChanges = -1;
    std::int64_t m_dataVersion = -1;
    Kept m_kept;
};
