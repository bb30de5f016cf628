#pragma once

#include "core/utils/async_mutex.h"
#include "core/utils/json.h"
#include "repositories/caisse_balance_calculator.h"
#include "repositories/cash_movement_digest.h"
#include "repositories/text_ids.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <unordered_map>
#include <vector>

// What register balances need of every stored cash movement (the three
// movement resources, each oldest first), kept between reads. A read rescans a
// short signature of each row from an index (times, status, version, ids: what
// every write through the stores changes) and decodes
// only the rows that are new or changed, taking each changed row's old figure
// out of the kept sums and its new one in; when nothing was written since the
// last read it rescans nothing. Another file, or a new connection to it,
// starts from scratch.
class CashMovementDigestCache final {
    Q_DISABLE_COPY_MOVE(CashMovementDigestCache)

public:
    CashMovementDigestCache() = default;

    // The registers with their balances over the movements visible in the
    // workspace shown (see CaisseBalanceCalculator). A database error reaches
    // the caller and leaves the kept movements as they were.
    QCoro::Task<std::vector<Json>> withBalances(std::vector<Json> registers);

    struct Known {
        std::uint64_t signature = 0;
        CompactCashMovement movement;
    };

private:
    QCoro::Task<> refresh();
    void clear();

    AsyncMutex m_refreshing;
    quint64 m_connection = 0;
    bool m_loaded = false;
    std::int64_t m_totalChanges = -1;
    std::int64_t m_dataVersion = -1;
    TextIds m_ids;
    // Per resource: the rows known, with their movements.
    std::vector<std::unordered_map<std::int64_t, Known>> m_known;
    // The visible movements summed, outside the demo workspace [0] and in it [1].
    CashMovementSums m_sums[2];

    void count(const CompactCashMovement& movement, int sign);
};
