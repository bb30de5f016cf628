#include "core/cache/movement_validation.h"

#include "core/stock/stock_calculator_service.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"

MovementValidation::MovementValidation(const CanonicalProductIndex& index, const std::vector<Produit>& products,
                                       std::size_t expected)
    : m_index(index)
    , m_products(products)
    , m_cachedProducts(MemoryCacheService::instance().produitsByUuid())
    , m_seen(expected)
{
    m_kept.reserve(expected);
}

bool MovementValidation::offer(const StockMovement& movement)
{
    if (!movement.mouvementUuid)
        return false;
    std::string_view uuid = keyNormView(*movement.mouvementUuid, m_uuidScratch);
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
    // The set keeps views: a uuid normalised into the scratch text is kept aside first.
    const bool keptAside = uuid.data() == m_uuidScratch.data();
    if (keptAside)
        uuid = m_normalisedUuids.emplace_back(uuid);
    if (!m_seen.insert(uuid, hash)) {
        if (keptAside)
            m_normalisedUuids.pop_back();
        return false;
    }
    m_kept.push_back(Kept{&movement, *position, remapped, hash});
    return true;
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
    StockMovement copy = *kept.movement;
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
    return copy;
}
