#pragma once

#include "core/cache/canonical_product_index.h"
#include "core/cache/memory_cache_service.h"
#include "core/stock/compact_stock_movements.h"
#include "core/utils/folded_key_set.h"
#include "models/produit.h"
#include "models/stock_movement.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The movements that count towards a stock picture, before de-duplication: a
// known product (a copy under another uuid counted under the canonical one,
// found through code and name), a uuid, a quantity above 0 (or a count to 0),
// the first of each uuid. Judging a movement copies nothing: the movements
// offered are borrowed and must outlive this object.
class MovementValidation final {
public:
    struct Kept {
        const StockMovement* movement = nullptr;
        // Its canonical product's position in the index.
        std::uint32_t product = 0;
        // Counted under the product found by code and name, not its own.
        bool remapped = false;
        // uuidHash of its normalised uuid.
        std::uint64_t uuidHash = 0;
    };

    // Room a caller judging list after list keeps between them: the next
    // judgement writes over it instead of taking fresh pages (megabytes at a
    // year of movements, which cost more than the judging).
    struct Room {
        std::vector<Kept> kept;
        // Kept movement + 1 (0 a free slot) by the hash of its normalised
        // uuid: open addressing, at most half full.
        struct Seen {
            std::uint64_t hash = 0;
            std::uint32_t keptPlusOne = 0;
        };
        std::vector<Seen> seen;
        // What offerAll judged of each movement before keeping the first of each uuid.
        struct Judged {
            std::uint64_t uuidHash = 0;
            // Its canonical product's position + 1, 0 when it does not count.
            std::uint32_t productPlusOne = 0;
            bool remapped = false;
        };
        std::vector<Judged> judged;
    };

    // `products` are the index's products, in its positions; `room` is lent
    // for this object's life.
    MovementValidation(const CanonicalProductIndex& index, const std::vector<Produit>& products, std::size_t expected,
                       Room& room);
    MovementValidation(const CanonicalProductIndex& index, const std::vector<Produit>& products, std::size_t expected);
    MovementValidation(const MovementValidation&) = delete;
    MovementValidation& operator=(const MovementValidation&) = delete;

    // Whether the movement counts; one that does is added to kept().
    bool offer(const StockMovement& movement);
    // offer() for each of `movements`, in order: each judged (its product,
    // its quantity, its uuid's hash) in chunks on the thread pool, then the
    // first of each uuid kept in one pass.
    void offerAll(const std::vector<StockMovement>& movements);
    const std::vector<Kept>& kept() const { return m_room.kept; }
    // What the stock rules read of a kept movement: its own fields, under its
    // canonical product.
    CompactStockMovements::Fields fieldsOf(const Kept& kept) const;
    // The kept movement as a picture lists it: under its canonical product,
    // which it carries.
    StockMovement canonicalCopy(const Kept& kept) const;
    // The same written over `into`: a picture made again over the last one's
    // movements takes no fresh memory for its list, and shares the texts.
    void copyCanonical(const Kept& kept, StockMovement& into) const;

    static std::uint64_t uuidHash(std::string_view normalisedUuid) { return FoldedKeySet::hashOf(normalisedUuid); }

private:
    // Whether the movement counts, all but its uuid's first appearance;
    // `uuidRoom` and `productRoom` are the caller's buffers.
    Room::Judged judge(const StockMovement& movement, std::string& uuidRoom, std::string& productRoom) const;
    // Keeps a movement judged to count unless its uuid was kept already.
    bool keep(const StockMovement& movement, const Room::Judged& judged);
    // Whether a movement of the uuid of `movement` (compared normalised) was
    // kept already; if not, the movement about to be kept is held under it.
    bool seenBefore(const StockMovement& movement, std::uint64_t hash);

    const CanonicalProductIndex& m_index;
    const std::vector<Produit>& m_products;
    const MemoryCacheService::ProductIndex& m_cachedProducts;
    Room m_ownRoom;
    Room& m_room;
    std::size_t m_seenMask = 0;
    std::string m_uuidScratch;
    std::string m_productScratch;
};
