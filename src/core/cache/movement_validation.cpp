/*
 * Picks out of borrowed movements those that count for the stock and gives each back under its
 * canonical product. Judging changes only the caller's buffers and can run on many threads;
 * keeping writes the shared table and list, so it runs on one thread, in the order offered. The
 * kept entries then feed fieldsOf() and copyCanonical().
 */
#include "core/cache/movement_validation.h"

#include "core/stock/stock_calculator_service.h"
#include "core/utils/in_chunks.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"

#include <algorithm>

MovementValidation::MovementValidation(const CanonicalProductIndex& index, const std::vector<Produit>& products,
                                       std::size_t expected, Room& room)
    : m_index(index)
    , m_products(products)
    , m_cachedProducts(MemoryCacheService::instance().produitsByUuid())
    , m_room(room)
{
    m_room.kept.clear();
    m_room.kept.reserve(expected);
    // A power of two, so that the mask can stand for a modulo: 100 expected gives 256 slots and
    // mask 255. The table never grows, so `expected` must cover the movements to be kept; the free
    // slots are what ends a search in seenBefore().
    std::size_t capacity = 16;
    while (capacity < expected * 2)
        capacity <<= 1;
    // Every slot is reset, as one left from the last judgement would name a place in the list just
    // cleared.
    m_room.seen.assign(capacity, Room::Seen{});
    m_seenMask = capacity - 1;
}

MovementValidation::MovementValidation(const CanonicalProductIndex& index, const std::vector<Produit>& products,
                                       std::size_t expected)
    : MovementValidation(index, products, expected, m_ownRoom)
{
}

MovementValidation::Room::Judged MovementValidation::judge(const StockMovement& movement, std::string& uuidRoom,
                                                          std::string& productRoom) const
{
    if (!movement.mouvementUuid)
        return {};
    const std::string_view uuid = keyNormView(*movement.mouvementUuid, uuidRoom);
    if (uuid.empty())
        return {};
    // A second buffer is needed: the uuid's view is still read for its hash after this.
    const std::string_view product = keyNormView(
        std::string_view(movement.productUuidResolved ? *movement.productUuidResolved : movement.productKeyCandidate),
        productRoom);
    std::optional<std::uint32_t> position = m_index.byUuid(product);
    bool remapped = false;
    // Only a well-formed product uuid missing from the index is looked up by code and name, and
    // only if the movement carries its product.
    if (!position && movement.produit && validProductUuidText(product)) {
        if (const auto found = m_index.byBusinessKey(CanonicalProductIndex::businessKey(*movement.produit))) {
            position = m_index.byUuid(m_index.uuid(*found));
            remapped = position.has_value();
        }
    }
    // A zero adjustment is a count to 0, not an empty movement.
    const bool quantityCounts =
        movement.quantite > 0 || (movement.quantite == 0 && normalizedImpactOf(movement.type) == "AJUSTEMENT");
    if (!position || !quantityCounts)
        return {};
    // Position 0 is stored as 1, which leaves 0 to mean "does not count"; keep() takes the 1 off
    // again.
    return Room::Judged{uuidHash(uuid), *position + 1, remapped};
}

bool MovementValidation::keep(const StockMovement& movement, const Room::Judged& judged)
{
    // The order matters: seenBefore() also claims the uuid, so a movement that does not count
    // would shut out a later one that does.
    if (judged.productPlusOne == 0 || seenBefore(movement, judged.uuidHash))
        return false;
    m_room.kept.push_back(Kept{&movement, judged.productPlusOne - 1, judged.remapped, judged.uuidHash});
    return true;
}

bool MovementValidation::offer(const StockMovement& movement)
{
    return keep(movement, judge(movement, m_uuidScratch, m_productScratch));
}

void MovementValidation::offerAll(const std::vector<StockMovement>& movements)
{
    constexpr std::size_t kChunk = 4096;
    std::vector<Room::Judged>& judged = m_room.judged;
    judged.resize(movements.size());
    forEachChunk(movements.size(), kChunk, [this, &movements, &judged](std::size_t first, std::size_t end) {
        // Buffers of the chunk's own, since chunks run at once and the member scratch strings
        // would be shared.
        std::string uuidRoom;
        std::string productRoom;
        for (std::size_t i = first; i < end; ++i)
            judged[i] = judge(movements[i], uuidRoom, productRoom);
    });
    // The slot a movement a few places ahead looks at is fetched while this
    // one is kept: most of the keeping is waiting for slots.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < movements.size(); ++i) {
        if (i + kAhead < movements.size())
            __builtin_prefetch(&m_room.seen[judged[i + kAhead].uuidHash & m_seenMask]);
        keep(movements[i], judged[i]);
    }
}

bool MovementValidation::seenBefore(const StockMovement& movement, std::uint64_t hash)
{
    // Linear probing that wraps round: with mask 15, hash 31 starts at slot 15 and goes on to slot
    // 0.
    for (std::size_t at = hash & m_seenMask;; at = (at + 1) & m_seenMask) {
        Room::Seen& slot = m_room.seen[at];
        if (slot.keptPlusOne == 0) {
            // Names the place the movement is about to take, so keep() must push it next, with
            // nothing in between.
            slot = Room::Seen{hash, static_cast<std::uint32_t>(m_room.kept.size() + 1)};
            return false;
        }
        if (slot.hash != hash)
            continue;
        // Both uuids normalised again: no text is kept aside for either.
        const std::string_view held = keyTrimView(*m_room.kept[slot.keptPlusOne - 1].movement->mouvementUuid);
        const std::string_view uuid = keyTrimView(*movement.mouvementUuid);
        // An equal hash is no proof: different texts go on to the next slot.
        if (std::equal(held.begin(), held.end(), uuid.begin(), uuid.end(),
                       [](char a, char b) { return FoldedKeySet::fold(a) == FoldedKeySet::fold(b); }))
            return true;
    }
}

CompactStockMovements::Fields MovementValidation::fieldsOf(const Kept& kept) const
{
    CompactStockMovements::Fields fields = CompactStockMovements::fieldsOf(*kept.movement);
    const std::string& product = m_index.uuid(kept.product);
    fields.resolvedProduct = product;
    fields.productKeyCandidate = product;
    return fields;
}

StockMovement MovementValidation::canonicalCopy(const Kept& kept) const
{
    StockMovement copy;
    copyCanonical(kept, copy);
    return copy;
}

void MovementValidation::copyCanonical(const Kept& kept, StockMovement& copy) const
{
    copy = *kept.movement;
    const std::string& product = m_index.uuid(kept.product);
    // A remapped movement carries the product of the other uuid, so it is replaced. Otherwise its
    // own is left, and a missing one is taken from the cache if found there.
    if (kept.remapped) {
        copy.produit = m_products[kept.product];
    } else if (!copy.produit) {
        const auto cached = m_cachedProducts.find(product);
        if (cached != m_cachedProducts.end())
            copy.produit = cached->second;
    }
    if (copy.productKeyCandidate != product)
        copy.productKeyCandidate = product;
    if (!copy.productUuidResolved || *copy.productUuidResolved != product)
        copy.productUuidResolved = product;
}
