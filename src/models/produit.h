#pragma once

#include "core/utils/json.h"

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A glyph of the solid icon font that the product lists draw; the font itself
// ships with the product screens.
struct ProductIcon {
    char32_t codePoint;
    std::string_view name;
};

// One product of the catalogue. Prices and the alert threshold stay decimal
// texts exactly as the payload gave them; they are parsed only for display.
// Immutable once built, so the product UUID invariant holds for its lifetime;
// copies share one set of fields (a year of movements each carries its
// product), which immutability makes safe across threads.
class Produit {
public:
    struct Fields {
        std::int64_t id = 0;
        std::string code;
        std::optional<std::string> codeBarres;
        std::string nom;
        std::optional<std::string> description;
        std::string prixVente = "0.00";
        std::optional<std::string> prixAchat;
        std::string stockMinimum = "0.00";
        bool actif = false;
        std::optional<std::string> icon;
        std::optional<QDateTime> createdAt;
        std::optional<std::string> clientUuid;
        std::string produitUuid;
    };

    Produit() = default;
    // The product UUID goes through _resolveProduitUuid: whatever the caller
    // passes, the record holds a trimmed valid UUID or "".
    explicit Produit(Fields fields);

    // Lenient reader; throws RecordError when `code` or `nom` is present but not a text.
    static Produit fromJson(const Json& map);
    // Every key, nulls included, in a fixed order; no `entity_uuid`.
    Json toJson() const;

    std::int64_t id() const { return fields().id; }
    const std::string& code() const { return fields().code; }
    const std::optional<std::string>& codeBarres() const { return fields().codeBarres; }
    const std::string& nom() const { return fields().nom; }
    const std::optional<std::string>& description() const { return fields().description; }
    const std::string& prixVente() const { return fields().prixVente; }
    const std::optional<std::string>& prixAchat() const { return fields().prixAchat; }
    const std::string& stockMinimum() const { return fields().stockMinimum; }
    bool actif() const { return fields().actif; }
    const std::optional<std::string>& icon() const { return fields().icon; }
    const std::optional<QDateTime>& createdAt() const { return fields().createdAt; }
    const std::optional<std::string>& clientUuid() const { return fields().clientUuid; }
    const std::string& produitUuid() const { return fields().produitUuid; }

    // "12.5" -> "12,50"; unreadable -> "0,00".
    std::string formattedPrixVente() const;
    std::string formattedStockMinimum() const;

    // The list icon: chosen from `icon` when set (even empty), else from `nom`.
    ProductIcon iconData() const;
    static ProductIcon _iconFromName(const std::string& name);
    static std::string _resolveProduitUuid(const std::string& uuid);

private:
    // The default product's fields when none are held (default-built or moved from).
    const Fields& fields() const;

    std::shared_ptr<const Fields> m_fields;
};

inline const Produit::Fields& Produit::fields() const
{
    static const Fields kDefault;
    return m_fields ? *m_fields : kDefault;
}

// Lets the JSON encoder take a Produit (or a list of them) directly, as toJson() writes it.
void to_json(Json& json, const Produit& produit);
