#pragma once

#include "core/utils/async_mutex.h"
#include "core/utils/json.h"
#include "repositories/cash_movement_digest.h"
#include "repositories/text_ids.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

// What register balances need of every stored cash movement (the three
// movement resources, each oldest first), kept between reads. A read rescans a
// short signature of each row from an index (times, status, version, ids: what
// every write through the stores changes) and decodes
// only the rows that are new or changed; when nothing was written since the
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
        std::string createdAt;
    };
    using Order = std::pair<std::string, std::int64_t>; // created_at, rowid

private:
    QCoro::Task<> refresh();
    void clear();

    AsyncMutex m_refreshing;
    quint64 m_connection = 0;
    bool m_loaded = false;
    std::int64_t m_totalChanges = -1;
    std::int64_t m_dataVersion = -1;
    TextIds m_ids;
    // Per resource: the rows known, and their movements in reading order.
    std::vector<std::unordered_map<std::int64_t, Known>> m_known;
    std::vector<std::map<Order, CompactCashMovement>> m_ordered;
    // All of them in reading order (the map nodes stay put).
    std::vector<const CompactCashMovement*> m_inOrder;
};
