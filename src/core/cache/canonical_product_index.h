#pragma once

#include "models/produit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The canonical products of one stock picture, found by normalised uuid or by
// business key, as positions in the picture's product list (whose stock line
// has the same position). Moves keep its look-ups valid; it is never copied.
class CanonicalProductIndex final {
public:
    CanonicalProductIndex() = default;
    explicit CanonicalProductIndex(const std::vector<Produit>& products);
    CanonicalProductIndex(CanonicalProductIndex&&) = default;
    CanonicalProductIndex& operator=(CanonicalProductIndex&&) = default;
    CanonicalProductIndex(const CanonicalProductIndex&) = delete;
    CanonicalProductIndex& operator=(const CanonicalProductIndex&) = delete;

    // The product whose uuid, normalised (keyNorm), is `normalisedUuid`; none
    // unless that is a valid product uuid.
    std::optional<std::uint32_t> byUuid(std::string_view normalisedUuid) const;
    // The first product of that business key.
    std::optional<std::uint32_t> byBusinessKey(const std::string& key) const;
    // The normalised uuid of the product at `position`.
    const std::string& uuid(std::uint32_t position) const { return m_uuids[position]; }

    // "code:<code>|nom:<name>" when the product has a code, else "uuid:<uuid>".
    static std::string businessKey(const Produit& product);

private:
    std::vector<std::string> m_uuids;
    // Views into m_uuids, whose texts stay where they are when it moves.
    std::unordered_map<std::string_view, std::uint32_t> m_byUuid;
    std::unordered_map<std::string, std::uint32_t> m_byBusinessKey;
};
