#pragma once

#include "core/rebuild/movement_record_stream.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/utils/text_arena.h"

#include <QCoro/QCoroTask>
#include <QFuture>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

// The movement rows of a rebuild resolved (canonical product, plain date,
// fault: what MovementRow keeps beside its fact) a batch at a time on the
// thread pool, while the database thread goes on reading the next ones: a
// year of rows took a few hundred milliseconds to resolve once read. The
// products they are resolved against are known only part of the way through
// the read: the batches read before wait for them. Resolved, a batch goes on
// to the records made from the rows, when there are any.
class MovementRowResolution final {
public:
    using MovementRow = OfflineStockApplyEngine::MovementRow;
    using Lookup = OfflineStockApplyEngine::Lookup;

    // `records`, when given, takes each batch once resolved.
    explicit MovementRowResolution(std::shared_ptr<MovementRecordStream> records = nullptr);
    // Waits for the batches under way.
    ~MovementRowResolution();
    MovementRowResolution(const MovementRowResolution&) = delete;
    MovementRowResolution& operator=(const MovementRowResolution&) = delete;

    // On the reading thread: `count` rows from `first` are read. They must
    // stay where they are until finished() has answered or abandon() returned.
    void read(MovementRow* first, std::size_t count);
    // Once, on the interface thread: what the rows are resolved against. The
    // batches read so far start, those read after as they come.
    void start(std::shared_ptr<const Lookup> lookup);
    // No batch starts any more; those under way are waited for, and the
    // records abandoned (the rows are about to go).
    void abandon();
    // Once the read is over and start() called: waits for every batch, then
    // answers the texts their rows' views point into, to be kept as long as
    // the rows. A failure of one batch is thrown, once all have ended.
    QCoro::Task<TextArena> finished();

    // The records made of the rows as they are resolved, if any.
    MovementRecordStream* records() const { return m_records.get(); }

    // Resolves `count` rows from `first` against `lookup`, the canonical
    // uuids that are not a row's own text kept by `keep` (which answers its
    // copy). A row whose fact cannot be read is left Unjudged.
    static void resolve(MovementRow* first, std::size_t count, const Lookup& lookup,
                        const std::function<std::string_view(std::string_view)>& keep);

private:
    struct Batch {
        MovementRow* first = nullptr;
        std::size_t count = 0;
        QFuture<void> done;
    };
    // Under m_mutex.
    void launch(Batch& batch);

    const std::shared_ptr<MovementRecordStream> m_records;
    std::mutex m_mutex;
    std::shared_ptr<const Lookup> m_lookup;
    bool m_abandoned = false;
    std::vector<Batch> m_batches;
    // One arena for all batches: an arena a batch would take a block of its
    // own for a few kilobytes of texts.
    std::mutex m_keptMutex;
    TextArena m_kept;
};
