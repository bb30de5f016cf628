#include "core/rebuild/movement_record_stream.h"

#include "core/db/stock_movement_facts.h"
#include "core/rebuild/rebuild_worker_threads.h"
#include "core/utils/in_chunks.h"
#include "core/utils/product_id_utils.h"
#include "models/record_readers.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

MovementRecordStream::MovementRecordStream(std::size_t windowRows)
    : m_windowRows(windowRows)
{
}

bool MovementRecordStream::streamable(const MovementRow& row)
{
    return row.fault == MovementRow::Fault::None && !row.canonical.empty() && !row.namesItself && row.plainUtcDate;
}

CompactStockMovements::Fields MovementRecordStream::fieldsOf(const StockMovementFactView& fact,
                                                             std::string_view candidate, qint64 sortMillis)
{
    CompactStockMovements::Fields fields;
    fields.uuid = fact.movementUuid;
    if (fact.reference)
        fields.reference = *fact.reference;
    if (fact.motif)
        fields.motif = *fact.motif;
    if (!candidate.empty())
        fields.resolvedProduct = candidate;
    fields.productKeyCandidate = candidate;
    fields.type = fact.type;
    fields.quantity = fact.quantity;
    fields.stockAvant = fact.stockAvant;
    fields.stockApres = fact.stockApres;
    fields.sortMillis = sortMillis;
    return fields;
}

void MovementRecordStream::begin(const MovementRow* rows, std::size_t expected)
{
    const std::lock_guard lock(m_mutex);
    m_rows = rows;
    m_placeOfRow.resize(expected);
    // The records' tables take their room on the worker thread, not this one.
    m_last = QtConcurrent::run(&RebuildWorkerThreads::counting(), [self = shared_from_this(), expected] {
        if (self->m_abandoned)
            return;
        try {
            self->m_records.compact = std::make_unique<CompactStockMovements>(expected);
            self->m_records.recordOfRow.assign(expected, MovementRecords::kNoRecord);
        } catch (const std::exception& error) { // logged on the interface thread (failure)
            self->m_records.failure = error.what();
        }
    });
}

void MovementRecordStream::placed(const MovementRow& row, std::uint32_t place)
{
    // Read on the worker thread only once the row's batch is handed over.
    m_placeOfRow[static_cast<std::size_t>(&row - m_rows)] = place;
}

void MovementRecordStream::resolved(const MovementRow* first, std::size_t count)
{
    const std::lock_guard lock(m_mutex);
    if (m_abandoned || count == 0)
        return;
    m_pending.push_back(Range{first, count});
    m_pendingRows += count;
    if (m_pendingRows >= m_windowRows)
        queue(std::exchange(m_pending, {}));
}

void MovementRecordStream::queue(std::vector<Range> window)
{
    m_pendingRows = 0;
    m_last = QtConcurrent::run(&RebuildWorkerThreads::counting(),
                               [self = shared_from_this(), window = std::move(window)] {
                                   // Nothing goes in without room: none when no row was read.
                                   if (!self->m_abandoned && self->m_records.compact && !self->m_records.failure)
                                       self->append(window);
                               });
}

void MovementRecordStream::append(const std::vector<Range>& window)
{
    try {
        CompactStockMovements& compact = *m_records.compact;
        std::vector<const MovementRow*> rows;
        CompactStockMovements::Positions places;
        for (const Range& range : window) {
            for (const MovementRow* row = range.first; row != range.first + range.count; ++row) {
                if (!streamable(*row))
                    continue;
                const auto read = static_cast<std::size_t>(row - m_rows);
                m_records.recordOfRow[read] = m_placeOfRow[read];
                rows.push_back(row);
                places.push_back(m_placeOfRow[read]);
                // Each product's candidate and key worked out once, here:
                // the fields are read from several threads at once.
                if (row->product >= m_products.size())
                    m_products.resize(row->product + 1);
                Product& product = m_products[row->product];
                if (!product.known) {
                    product.candidate = canonicalUuidOrEmpty(std::string(row->canonical));
                    if (validProductUuidText(product.candidate))
                        product.key = compact.productKey(product.candidate);
                    product.known = true;
                }
            }
        }
        compact.placeAll(
            rows.size(),
            [this, &rows](std::size_t i) {
                const MovementRow& row = *rows[i];
                return fieldsOf(row.fact.view(), m_products[row.product].candidate, row.plainUtcMillis);
            },
            [this, &rows](std::size_t i) { return m_products[rows[i]->product].key; }, places);
    } catch (const std::exception& error) { // logged on the interface thread (failure)
        m_records.failure = error.what();
    }
}

void MovementRecordStream::indexByPlace(MovementRecords& records, const std::vector<std::uint32_t>& order)
{
    if (order.empty())
        return;
    std::vector<std::uint32_t> byPlace(order.size());
    forEachChunk(order.size(), 1 << 14, [&byPlace, &records, &order](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i)
            byPlace[i] = records.recordOfRow[order[i]];
    });
    records.recordOfRow = std::move(byPlace);
}

void MovementRecordStream::abandon()
{
    QFuture<void> last;
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
        last = m_last;
    }
    last.waitForFinished();
}

QCoro::Task<MovementRecords> MovementRecordStream::finished()
{
    QFuture<void> last;
    {
        const std::lock_guard lock(m_mutex);
        queue(std::exchange(m_pending, {}));
        last = m_last;
    }
    co_await QFuture<void>(last);
    MovementRecords records = std::move(m_records);
    if (records.failure)
        records.compact.reset();
    co_return records;
}
