/*
 * Builds its tables in one pass over the products, then only answers look-ups from them. Each
 * product takes the next position, with or without a valid uuid, so positions stay those of the
 * input list.
 */
#include "core/cache/canonical_product_index.h"

#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"

CanonicalProductIndex::CanonicalProductIndex(const std::vector<Produit>& products)
{
    // The keys of m_byUuid view these strings: without the reserve, growth would relocate short
    // texts and leave views dangling.
    m_uuids.reserve(products.size());
    m_byUuid.reserve(products.size());
    m_byBusinessKey.reserve(products.size());
    for (const Produit& product : products) {
        const auto position = static_cast<std::uint32_t>(m_uuids.size());
        m_uuids.push_back(keyNorm(product.produitUuid()));
        if (validateProductUuid(m_uuids.back()))
            m_byUuid.emplace(m_uuids.back(), position);
        // The first product of a key stays; later duplicates are ignored here.
        m_byBusinessKey.emplace(businessKey(product), position);
    }
}

std::optional<std::uint32_t> CanonicalProductIndex::byUuid(std::string_view normalisedUuid) const
{
    const auto found = m_byUuid.find(normalisedUuid);
    return found != m_byUuid.end() ? std::optional<std::uint32_t>(found->second) : std::nullopt;
}

std::optional<std::uint32_t> CanonicalProductIndex::byBusinessKey(const std::string& key) const
{
    const auto found = m_byBusinessKey.find(key);
    return found != m_byBusinessKey.end() ? std::optional<std::uint32_t>(found->second) : std::nullopt;
}

std::string CanonicalProductIndex::businessKey(const Produit& product)
{
    const std::string code = keyNorm(product.code());
    if (!code.empty())
        return "code:" + code + "|nom:" + keyNorm(product.nom());
    return "uuid:" + keyNorm(product.produitUuid());
}
