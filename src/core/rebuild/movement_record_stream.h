#pragma once

#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/stock/compact_stock_movements.h"
#include "core/utils/interned_text.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct StockMovementFactView;

// The records a MovementRecordStream made, and the record of each row.
struct MovementRecords {
    static constexpr std::uint32_t kNoRecord = std::numeric_limits<std::uint32_t>::max();

    std::unique_ptr<CompactStockMovements> compact;
    // By a row's index in the read (by its place among the rows read, once
    // indexed so): its record's position, kNoRecord for none.
    std::vector<std::uint32_t> recordOfRow;
    // Why the records could not be made (compact is then null).
    std::optional<std::string> failure;
};

// The merge's compact records of a rebuild's movement rows, made while the
// database thread is still reading them: each batch of rows resolved is
// queued, and a window of them at a time goes into the records on the
// rebuild's worker thread (a year of rows took most of a second to go in once
// the read was over). A row goes in only when the merge takes it as it was
// resolved: usable, its product known, dated by a plain UTC text, not naming
// itself; the merge adds the others. A row's record goes at its place in the
// reading order, which the merge reads them in (records spread over memory in
// another order made its de-duplications slower): places of rows without one
// are left empty.
class MovementRecordStream final : public std::enable_shared_from_this<MovementRecordStream> {
public:
    using MovementRow = OfflineStockApplyEngine::MovementRow;
    // Rows a window takes before it goes in: the records' own window, so
    // that each goes in with the whole thread pool.
    static constexpr std::size_t kWindowRows = 1 << 16;

    explicit MovementRecordStream(std::size_t windowRows = kWindowRows);
    MovementRecordStream(const MovementRecordStream&) = delete;
    MovementRecordStream& operator=(const MovementRecordStream&) = delete;

    // On the reading thread, before any row is resolved: where the read puts
    // its rows (they never move) and how many it may put there.
    void begin(const MovementRow* rows, std::size_t expected);
    // On the reading thread, as `row` is read: its place among all rows in
    // the reading order (below `expected`), where its record goes.
    void placed(const MovementRow& row, std::uint32_t place);
    // From any thread: `count` rows from `first` are resolved. They must stay
    // where they are until finished() has answered or abandon() returned.
    void resolved(const MovementRow* first, std::size_t count);
    // No row goes in any more; the window going in is waited for.
    void abandon();
    // Once every row read is resolved: the rest go in, then the records are
    // answered, once (the record of each row by its index in the read).
    QCoro::Task<MovementRecords> finished();

    // `records` as finished() answered them, each row's record then given
    // by the row's place among the rows read, in the reading order (`order`,
    // place i taking the row read at order[i]; the read order itself when
    // empty).
    static void indexByPlace(MovementRecords& records, const std::vector<std::uint32_t>& order);
    // Whether the merge takes `row`'s record as its resolution made it.
    static bool streamable(const MovementRow& row);
    // What the records read of a fact whose product is `candidate`, dated
    // `sortMillis` (_stockMovementSortMillis of its movement).
    static CompactStockMovements::Fields fieldsOf(const StockMovementFactView& fact, std::string_view candidate,
                                                  qint64 sortMillis);

private:
    struct Range {
        const MovementRow* first = nullptr;
        std::size_t count = 0;
    };
    // What the records take of a product, by its number in the lookup.
    struct Product {
        InternedText candidate;
        std::uint32_t key = 0;
        bool known = false;
    };
    // Under m_mutex: `window` goes in on the worker thread, after those queued before.
    void queue(std::vector<Range> window);
    // On the worker thread.
    void append(const std::vector<Range>& window);

    const std::size_t m_windowRows;
    std::mutex m_mutex;
    const MovementRow* m_rows = nullptr;
    // By a row's index in the read, written as it is read.
    std::vector<std::uint32_t> m_placeOfRow;
    std::vector<Range> m_pending;
    std::size_t m_pendingRows = 0;
    QFuture<void> m_last;
    std::atomic<bool> m_abandoned = false;
    // Read and written on the worker thread alone.
    MovementRecords m_records;
    std::vector<Product> m_products;
};
