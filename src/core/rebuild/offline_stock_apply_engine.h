#pragma once

#include "core/cache/list_notifier.h"
#include "core/cache/memory_cache_service.h"
#include "core/db/stock_movement_facts.h"
#include "core/rebuild/step_laps.h"
#include "core/utils/huge_page_allocator.h"
#include "core/utils/json.h"
#include "core/utils/text_arena.h"
#include "core/utils/text_hash.h"
#include "models/produit.h"
#include "models/stock_data.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class MovementRowResolution;
struct MovementRecords;
class QIODevice;

// Rebuilds the whole stock picture from the local database alone: repairs,
// products, a snapshot of the movement rows with quarantine, the canonical
// merge, then publication as the "stock_cache" preference and in the memory
// cache. Never talks to the server. Diagnostics go to the sync log.
class OfflineStockApplyEngine final {
public:
    // What the one read of the movement rows keeps of each row: views into
    // the texts of the MovementRows it belongs to.
    struct MovementRow {
        // Why a row is kept out of stock; Unjudged when working it out failed.
        enum class Fault : std::uint8_t { None, MissingUuid, InvalidQuantity, LegacyUuid, Unjudged };

        PackedStockMovementFact fact;
        // Canonical product uuid from the stored keys, "" when none is known.
        std::string_view canonical;
        // Read from the fact along with its canonical uuid, so that the passes
        // after need not unpack every fact again: the instant of its date when
        // that is a plain UTC text, whether its canonical uuid is its own
        // movement uuid, and its fault.
        std::int64_t plainUtcMillis = 0;
        bool plainUtcDate = false;
        bool namesItself = false;
        Fault fault = Fault::None;
        // The number of its canonical product in the Lookup it was resolved
        // against, 0 when none is known: the merge finds what the product
        // carries by it, without reading the text again.
        std::uint32_t product = 0;
    };

    // The movement rows of a rebuild with the blocks their texts are in:
    // every view of a row lives as long as this list, moved or not. What is
    // published from the rows owns its texts.
    struct MovementRows {
        HugePageVector<MovementRow> rows;
        TextArena texts;
        // The merge's records, made as the rows were read, each row's record
        // by its place in `rows`: the first merge of the rows takes them.
        std::shared_ptr<MovementRecords> records;

        std::size_t size() const { return rows.size(); }
        HugePageVector<MovementRow>::const_iterator begin() const { return rows.begin(); }
        HugePageVector<MovementRow>::const_iterator end() const { return rows.end(); }
    };

    // Known lower-case product uuids, each with its number (1, 2, …), and
    // the alias map of a rebuild.
    struct Lookup {
        std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> known;
        std::unordered_map<std::string, std::string> aliases;
    };

    // Products and movement rows as read once per rebuild.
    struct LocalRows {
        // The products as the stock lines show them, under their canonical uuid.
        std::vector<Produit> products;
        // Known lower-case product uuid -> the product as a movement carries it.
        std::unordered_map<std::string, Produit, TextHash, std::equal_to<>> movementProducts;
        std::unordered_map<std::string, std::string> aliases;
        MovementRows movements;
        // What the movement rows were resolved against.
        std::shared_ptr<const Lookup> lookup;
    };

    OfflineStockApplyEngine();
    static OfflineStockApplyEngine& instance();
    static bool isLoading();

    // A full rebuild that publishes its result (memory cache and "stock_cache")
    // before answering; while one runs, the memory cache's stock, unpublished.
    QCoro::Task<StockData> loadStockData();
    // The same answer as shared lists: after a rebuild its movements are the
    // memory cache's own list (moved in, not copied) whenever the cache takes
    // them as they are.
    QCoro::Task<SharedStockData> loadSharedStockData();
    // Publishes `data` unless a runtime reset is in progress.
    QCoro::Task<> refreshCache(StockData data);
    // Lower-case product uuid -> quantity, after a full rebuild.
    QCoro::Task<std::unordered_map<std::string, double>> computeCurrentStockMap();
    void reset();
    // Logs "UNRESOLVED_UUID_REPORT"; never fails.
    void runBootSanityChecks(const StockData& data);

    // The movement rows as read, or why none could be read. The rows are
    // in reading order once put in `order` (place i takes the row at
    // order[i]; in order already when empty), and resolved once `resolving`
    // has finished, else not resolved yet.
    struct ReadMovements {
        MovementRows rows;
        std::vector<std::uint32_t> order;
        std::shared_ptr<MovementRowResolution> resolving;
        std::optional<std::string> failure;
    };

    // ---- Steps, public for tests ----
    // Every movement row read once, from the facts (decoded for a file
    // without them), those read from the facts resolved by `resolving` as
    // they are read; never fails.
    QCoro::Task<ReadMovements> _readMovements(std::shared_ptr<MovementRowResolution> resolving);
    // Reads the products (unless given, as just read by the caller) and every
    // movement row once, unless that read is given under way (never fails);
    // `resolving`, the one that read was given, is started with the products.
    QCoro::Task<LocalRows> _readLocalRows(std::optional<std::vector<Produit>> products = std::nullopt,
                                          std::optional<QCoro::Task<ReadMovements>> movements = std::nullopt,
                                          std::shared_ptr<MovementRowResolution> resolving = nullptr);
    // Detection only, never writes a movement: the reports of the sales no
    // movement covers, in creation order. The rebuild runs it beside its merge
    // and logs them once the merge is over.
    QCoro::Task<std::vector<Json>> _ensureLocalMovementsForSales(const LocalRows& rows);
    // The snapshot map of the rows, quarantining the rows it cannot use.
    QCoro::Task<Json> _buildStockSnapshotFromLocalProducts(const LocalRows& rows);
    // The same snapshot as StockData::fromJson reads it from that map, built
    // without the map (what a rebuild uses).
    QCoro::Task<StockData> _buildStockSnapshot(const LocalRows& rows);
    // The usable rows, each with its canonical product uuid; the others are
    // quarantined with their diagnostic.
    // The canonical uuids are views into `rows`.
    QCoro::Task<std::vector<std::pair<const MovementRow*, std::string_view>>> _acceptedMovementRows(const LocalRows& rows);
    QCoro::Task<StockData> _applyLocalPendingChanges(StockData snapshot);
    // Both steps above in one, with their logs: the rules run on compact
    // records filled from the facts, and only the movements kept are built
    // (what a rebuild uses; equal to _applyLocalPendingChanges of
    // _buildStockSnapshot, the boot report included).
    QCoro::Task<StockData> _mergeRows(const LocalRows& rows);
    QCoro::Task<> _restoreMemoryProductsIntoLocalDb(std::vector<Produit> products);
    // Queues the "stock_cache" write of `data` (copied) behind the writes
    // queued before (_queueStockCacheWrite).
    static void _persistStockCache(const StockData& data);
    // Queues the "stock_cache" write of these lists on the writer thread,
    // behind every write queued before. The text is written there, then put in
    // place on this thread unless a later write was queued or the value
    // changed meanwhile (removed, say); a text equal to the stored one is not
    // put in place again. Nothing is written during a runtime reset.
    static void _queueStockCacheWrite(SharedList<StockItem> stocks, SharedList<StockMovement> mouvements,
                                      SharedList<Produit> produits);
    // Runs events until every queued "stock_cache" write has ended.
    static void _waitForStockCacheWrites();
    // Until a merge's duplicates and totals, logged after it answers, are all in the log.
    static void _waitForMergeFindings();
    // Whether _updateMemoryCache publishes `data` (it refuses movements while
    // no product is held).
    static bool _memoryCacheTakes(const StockData& data);
    void _updateMemoryCache(const StockData& data);
    // The "stock_cache" text of `data`.
    static bool writeStockCache(const StockData& data, QIODevice& out);
    // `givenUp`, asked between elements, stops the text (false answered).
    static bool writeStockCache(const std::vector<StockItem>& stocks, const std::vector<StockMovement>& mouvements,
                                const std::vector<Produit>& produits, QIODevice& out,
                                const std::function<bool()>& givenUp = {});
    // Milliseconds each step of the last rebuild took, in order.
    static const std::vector<std::pair<std::string, double>>& lastStepTimes();
    // A part of the step under way, listed before it ("merge.records", say).
    static StepLaps::Steps& _stepTimes();

    // The rows read, in reading order, each with its canonical product and
    // what is read of its fact beside it.
    QCoro::Task<MovementRows> _resolvedMovementRows(ReadMovements read, const Lookup& lookup);

private:
    // The "UNRESOLVED_UUID_REPORT" of runBootSanityChecks for a snapshot of
    // these products, no stock line and `movements` movements without a
    // resolved product (up to five of them in `samples`).
    static void logUnresolvedReport(const std::vector<Produit>& produits, std::int64_t movements, Json samples);
    // Publishes `data` in the memory cache and answers the lists published:
    // its movements are moved in when the cache takes them as given, copied
    // otherwise (and kept in the answer in their own order).
    SharedStockData publishShared(StockData&& data);
    // Stock lines from `data`, movements from `takeMovements` (a copy or a
    // move), published as MemoryCacheService::replaceMouvements takes a
    // merge's list.
    void publishToMemoryCache(const StockData& data, const std::function<std::vector<StockMovement>()>& takeMovements,
                              MemoryCacheService::AlreadyCollapsed collapsed = {});
    QCoro::Task<SharedStockData> rebuild();
};
