#pragma once

#include "core/utils/async_mutex.h"
#include "repositories/cash_movement_digest.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// The digests of every stored cash movement (the three movement resources, each
// oldest first), kept between reads. A read rescans only a short signature of
// each row and decodes again only the rows that are new or changed; when
// nothing was written since the last read it rescans nothing. Another file, or
// a new connection to it, starts from scratch.
class CashMovementDigestCache final {
    Q_DISABLE_COPY_MOVE(CashMovementDigestCache)

public:
    using Digests = std::vector<CashMovementDigest>;

    CashMovementDigestCache() = default;

    // Every row's digest, demo and hidden rows included, in reading order. A
    // database error reaches the caller and leaves the kept digests as they were.
    QCoro::Task<std::shared_ptr<const Digests>> read();

    struct Entry {
        std::uint64_t signature = 0;
        std::string createdAt;
        std::int64_t rowid = 0;
        CashMovementDigest digest;
    };
    using Rows = std::unordered_map<std::int64_t, Entry>;

private:
    QCoro::Task<> refresh();

    AsyncMutex m_refreshing;
    quint64 m_connection = 0;
    bool m_loaded = false;
    std::int64_t m_totalChanges = -1;
    std::int64_t m_dataVersion = -1;
    std::shared_ptr<std::vector<Rows>> m_rows;
    std::shared_ptr<const Digests> m_snapshot;
};
