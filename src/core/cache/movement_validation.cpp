#include "core/cache/movement_validation.h"

#include "core/stock/stock_calculator_service.h"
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
    std::size_t capacity = 16;
    while (capacity < expected * 2)
        capacity <<= 1;
    m_room.seen.assign(capacity, Room::Seen{});
    m_seenMask = capacity - 1;
}

MovementValidation::MovementValidation(const CanonicalProductIndex& index, const std::vector<Produit>& products,
                                       std::size_t expected)
    : MovementValidation(index, products, expected, m_ownRoom)
{
}

bool MovementValidation::offer(const StockMovement& movement)
{
    if (!movement.mouvementUuid)
        return false;
    const std::string_view uuid = keyNormView(*movement.mouvementUuid, m_uuidScratch);
    if (uuid.empty())
        return false;
    const std::string_view product = keyNormView(
        movement.productUuidResolved ? std::string_view(*movement.productUuidResolved) : movement.productKeyCandidate,
        m_productScratch);
    std::optional<std::uint32_t> position = m_index.byUuid(product);
    bool remapped = false;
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
        return false;
    const std::uint64_t hash = uuidHash(uuid);
    if (seenBefore(uuid, hash))
        return false;
    m_room.kept.push_back(Kept{&movement, *position, remapped, hash});
    return true;
}

bool MovementValidation::seenBefore(std::string_view normalisedUuid, std::uint64_t hash)
{
    for (std::size_t at = hash & m_seenMask;; at = (at + 1) & m_seenMask) {
        Room::Seen& slot = m_room.seen[at];
        if (slot.keptPlusOne == 0) {
            slot = Room::Seen{hash, static_cast<std::uint32_t>(m_room.kept.size() + 1)};
            return false;
        }
        if (slot.hash != hash)
            continue;
        // The held uuid, normalised again: no text is kept aside for it.
        const std::string_view held = keyTrimView(*m_room.kept[slot.keptPlusOne - 1].movement->mouvementUuid);
        if (std::equal(held.begin(), held.end(), normalisedUuid.begin(), normalisedUuid.end(),
                       [](char a, char b) { return FoldedKeySet::fold(a) == b; }))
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
