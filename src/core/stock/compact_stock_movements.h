#pragma once

#include "core/stock/stock_calculator_service.h"

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stock rules (de-duplication, echo collapse, totals) over compact records:
// every text key a rule compares is worked out once per movement and interned
// as a number, so the rules themselves compare integers and never build a
// string. The movements are borrowed: they must outlive this object, which
// reads them only while it is built. Positions name movements in the list
// given; every function gives the same answer, order included, as the rule of
// the same name in stock_calculator_service.h over the movements at those
// positions in that order. Never throws on odd field values. Its rules reuse
// buffers of its own: one object is never used from two threads at once.
class CompactStockMovements final {
public:
    using Positions = std::vector<std::uint32_t>;

    // The records of the movements are worked out as appendAll does, on the
    // thread pool: the movements are read from several threads at once.
    explicit CompactStockMovements(const std::vector<const StockMovement*>& movements);
    explicit CompactStockMovements(const std::vector<StockMovement>& movements);
    // Records added one at a time by append(), from movements that need not
    // outlive the call (one scratch movement refilled per row, say): no
    // movement is kept, so movement() must not be called.
    explicit CompactStockMovements(std::size_t expected);
    ~CompactStockMovements();
    CompactStockMovements(const CompactStockMovements&) = delete;
    CompactStockMovements& operator=(const CompactStockMovements&) = delete;

    // What the rules read of one movement, as views into texts that need
    // only last the call to append: a movement's own fields, or a stored
    // row's, without building a movement.
    struct Fields {
        std::optional<std::string_view> uuid;
        std::optional<std::string_view> reference;
        std::optional<std::string_view> motif;
        std::optional<std::string_view> resolvedProduct;
        std::string_view productKeyCandidate;
        std::string_view type;
        double quantity = 0;
        double stockAvant = 0;
        double stockApres = 0;
        // _stockMovementSortMillis of the movement.
        qint64 sortMillis = 0;
    };
    static Fields fieldsOf(const StockMovement& movement);

    std::size_t size() const;
    const StockMovement& movement(std::uint32_t position) const;
    // 0, 1, … size() - 1.
    Positions allPositions() const;
    // The records of `movement` at the next position (the third constructor).
    void append(const StockMovement& movement);
    void append(const Fields& fields);
    // The key of a product uuid already normalised (keyNorm) and valid
    // (validProductUuidText), for the append below: a caller whose movements
    // share a few products works each out once instead of once a movement.
    std::uint32_t productKey(std::string_view normalisedProduct);
    // append(fields) for fields whose resolved product and candidate are both
    // the text of the key `product` (productKey).
    void append(const Fields& fields, std::uint32_t product);
    // append(fields, product) for `count` movements, a window of them at a
    // time, in two steps: the text work of each (normalising, scores, the
    // texts of its keys), in chunks on the thread pool, fieldsAt being called
    // there (from several threads at once); then the keys of each, the key
    // tables' parts interned on the thread pool at once, productAt(i) giving
    // the product of the i-th (called in order, on the calling thread). The
    // room of the prepared movements stays that of one window, whatever the
    // count.
    void appendAll(std::size_t count, const std::function<Fields(std::size_t)>& fieldsAt,
                   const std::function<std::uint32_t(std::size_t)>& productAt);
    // appendAll, the i-th record put at the position places[i] (each once,
    // none holding a record yet), the list growing to reach them: records
    // made in another order than the one the rules walk them in, laid out
    // in that one. Positions left between hold no movement: never hand one
    // to a rule.
    void placeAll(std::size_t count, const std::function<Fields(std::size_t)>& fieldsAt,
                  const std::function<std::uint32_t(std::size_t)>& productAt, const Positions& places);
    // Lets go of what finds a key again once every movement is in: the
    // rules and keyText read keys by their numbers alone, and at a year of
    // movements the tables that find them take more than the records do.
    // Appending after it throws std::logic_error.
    void endAppending();
    // The interned trimmed uuid at `position`, 0 when it has none, and the
    // text of an interned uuid or product key.
    std::uint32_t uuidKey(std::uint32_t position) const;
    std::string_view keyText(std::uint32_t key) const;

    // dedupeStockMovementsByBusinessKey of the movements at `positions`.
    Positions dedupe(const Positions& positions) const;
    // collapseSequentialServerEchoes of the movements at `positions`.
    Positions collapse(const Positions& positions) const;
    // The totals of movements already de-duplicated (what
    // computeStockResultFromMovements counts after its de-duplication).
    StockResult totals(const Positions& deduped) const;

private:
    struct Record;
    struct Keys;
    struct Scratch;
    struct Prepared;
    struct TextRoom;
    struct Interning;
    // appendAll, or (`productAt` null) the same for movements whose product
    // is worked out from their fields, as append(fields) does.
    // `places`, when given, as placeAll takes them.
    void appendInWindows(std::size_t count, const std::function<Fields(std::size_t)>& fieldsAt,
                         const std::function<std::uint32_t(std::size_t)>* productAt, const Positions* places);
    // The two steps of appendInWindows for one window; nothing else is appended in between.
    void prepareAll(std::size_t count, const std::function<Fields(std::size_t)>& fieldsAt, bool productKnown);
    // `places`: where the prepared records go, null for the end of the list.
    void appendPrepared(const std::function<std::uint32_t(std::size_t)>& productAt, const std::uint32_t* places);
    // `product`: the key of the fields' product when the caller knows it.
    void add(const Fields& fields, std::optional<std::uint32_t> product);
    // A movement's record without its keys, whose texts go into `texts`.
    static void prepare(const Fields& fields, bool productKnown, Prepared& prepared, std::string& texts,
                        TextRoom& room);
    // The record `record` of a prepared movement whose text keys keyOf(text)
    // gives, and what its pairs are made of (`product` read when the
    // product was known).
    template <typename KeyOf>
    Interning internTexts(const Prepared& prepared, std::uint32_t product, const KeyOf& keyOf, Record& record);
    // "First wins unless strictly better" by score among the movements of
    // `sequence` of one key (the member `key` of their records), in order of
    // each key's first place; those without a key (0) go to `keyless`, in
    // order. Keys go below `keyCount`.
    Positions bestCopies(const Positions& sequence, std::size_t keyCount, std::uint32_t Record::*key,
                         Positions& keyless) const;
    // The collapse of the movements of one part of the buckets, those at
    // the places of the date order that collapse() gave it.
    void collapsePart(std::size_t part, const Positions& positions) const;
    // The interned quantity text of `quantity`.
    std::uint32_t quantityKey(double quantity);
    void checkAppending() const;

    std::vector<const StockMovement*> m_movements;
    std::vector<Record> m_records;
    std::unique_ptr<Keys> m_keys;
    std::unique_ptr<Scratch> m_scratch;
};
