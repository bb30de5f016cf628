/*
 * Builds product records from JSON, writes them back and picks an icon for display. Reading first
 * looks for a valid product UUID among several keys, then hands the fields to the constructor,
 * which checks the UUID again and stores them as const. Accessors and toJson work from those
 * stored fields. The icon comes from a keyword search in a fixed, ordered table.
 */
#include "models/produit.h"

#include "core/logging/sync_file_logger.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "models/record_readers.h"

#include <QString>

#include <array>
#include <initializer_list>
#include <vector>

namespace {

// The keywords must be lower case, because the searched text is lower-cased before the comparison.
struct IconRule {
    std::vector<const char*> keywords;
    ProductIcon icon;
};

// Tested in this order; the first row with a keyword contained in the name wins.
const std::array<IconRule, 13>& iconRules()
{
    // Row order decides between several matches: "pain aux fruits" contains "pain" and "fruit" and
    // gets the bread, whose row comes first. Put a more specific rule above a broader one.
    static const std::array<IconRule, 13> rules = {{
        {{"eau", "boisson"}, {U'\uE4C5', "water bottle"}},
        {{"pain", "baguette"}, {U'\uF7EC', "slice of bread"}},
        {{"cafe"}, {U'\uF0F4', "mug with saucer"}},
        {{"telephone", "mobile", "gsm"}, {U'\uF3CD', "mobile phone"}},
        {{"savon", "hygiene", "shampooing"}, {U'\uE06E', "soap"}},
        {{"outils", "materiel", "outil"}, {U'\uF7D9', "screwdriver and wrench"}},
        {{"stock", "produit", "article"}, {U'\uF466', "box"}},
        {{"tag", "prix", "vente"}, {U'\uF02B', "price tag"}},
        {{"panier", "cart"}, {U'\uF07A', "shopping cart"}},
        {{"tablette", "electronique"}, {U'\uF3FB', "tablet"}},
        {{"fruit", "pomme", "aliment"}, {U'\uF5D1', "apple"}},
        {{"ustensile", "repas"}, {U'\uF2E7', "fork and knife"}},
        {{"cube", "cubes"}, {U'\uF1B3', "cubes"}},
    }};
    return rules;
}

// Used when no keyword matches, so iconData has an icon for every product.
constexpr ProductIcon kOpenBox{U'\uF49E', "open box"};

// Trimmed text form of the first non-null key, or "".
std::string candidate(const Json& map, std::initializer_list<const char*> keys)
{
    return trimmedText(textOr(map, keys));
}

// The first candidate, in order of trust, that is a valid UUID; invalid or
// empty candidates are passed over.
std::string extractCanonicalUuid(const Json& map)
{
    // Each row groups spellings of one key, from the product's own UUID down to the device
    // record's, which is the last resort.
    const std::array candidates = {
        candidate(map, {"produit_uuid", "produitUuid", "product_uuid", "productUuid"}),
        candidate(map, {"entity_uuid", "entityUuid"}),
        candidate(map, {"uuid"}),
        candidate(map, {"client_uuid", "clientUuid"}),
    };
    // An invalid `produit_uuid` beside a valid `entity_uuid` gives the latter. With no valid
    // candidate the result is empty, not an error.
    for (const std::string& uuid : candidates) {
        if (validateProductUuid(uuid))
            return lowerText(uuid);
    }
    return {};
}

} // namespace

Produit::Produit(Fields fields)
{
    // Every product built from Fields passes through here, so its stored UUID is either empty or
    // valid.
    fields.produitUuid = _resolveProduitUuid(fields.produitUuid);
    // The UUID must be settled before this line, as the fields are const once stored.
    m_fields = std::make_shared<const Fields>(std::move(fields));
}


Produit Produit::fromJson(const Json& map)
{
    // Designated initialisers must follow the declaration order of Fields. Prices and the minimum
    // stock are kept as text, which avoids floating-point rounding.
    Fields fields{
        .id = safeInt(recordField(map, "id")),
        .code = requiredRecordText(map, "code", "Produit"),
        .codeBarres = optionalText(map, {"code_barres"}),
        .nom = requiredRecordText(map, "nom", "Produit"),
        .description = optionalText(map, {"description"}),
        .prixVente = textOr(map, {"prix_vente"}, "0.00"),
        .prixAchat = optionalText(map, {"prix_achat"}),
        .stockMinimum = textOr(map, {"stock_minimum"}, "0.00"),
        .actif = recordFlag(recordField(map, "actif")),
        .icon = optionalText(map, {"icon", "icone"}),
        .createdAt = recordDateTime(map, "created_at"),
        .clientUuid = optionalText(map, {"client_uuid", "clientUuid"}),
        .produitUuid = extractCanonicalUuid(map),
    };

    // The device record's UUID standing in as the product UUID points at a
    // payload that lost its real product UUID somewhere upstream.
    if (!fields.produitUuid.empty() && fields.clientUuid == fields.produitUuid) {
        // The equality test also shows that clientUuid is set, since an empty optional never
        // equals a string; the dereference below relies on it. The mismatch is logged and the
        // product is still returned.
        SyncFileLogger::logFailure({
            {"event", "PRODUCT_JSON_INCONSISTENT"},
            {"name", fields.nom},
            {"produitUuid", fields.produitUuid},
            {"clientUuid", *fields.clientUuid},
            {"timestamp", toStd(SyncTime::nowLocalIso())},
        });
    }
    return Produit(std::move(fields));
}

Json Produit::toJson() const
{
    // Optional fields are written as null when empty, whereas a missing product UUID is written as
    // an empty string.
    return {
        {"id", fields().id},
        {"code", fields().code},
        {"code_barres", orNull(fields().codeBarres)},
        {"nom", fields().nom},
        {"description", orNull(fields().description)},
        {"prix_vente", fields().prixVente},
        {"prix_achat", orNull(fields().prixAchat)},
        {"stock_minimum", fields().stockMinimum},
        {"actif", fields().actif},
        {"icon", orNull(fields().icon)},
        {"created_at", dateTimeJson(fields().createdAt)},
        {"client_uuid", orNull(fields().clientUuid)},
        {"produit_uuid", fields().produitUuid},
    };
}

std::string Produit::formattedPrixVente() const
{
    return displayAmount(fields().prixVente);
}

std::string Produit::formattedStockMinimum() const
{
    return displayAmount(fields().stockMinimum);
}

ProductIcon Produit::iconData() const
{
    // An icon text, when set, is searched for keywords in place of the name: icon "panier" on a
    // product named "Pain" gives the cart. If it matches nothing, the name is not tried.
    return _iconFromName(fields().icon.value_or(fields().nom));
}

ProductIcon Produit::_iconFromName(const std::string& name)
{
    const QString lowered = toQt(name).toLower();
    for (const IconRule& rule : iconRules()) {
        for (const char* keyword : rule.keywords) {
            // Matches inside words too, so "pain" is also found in "pains".
            if (lowered.contains(QLatin1String(keyword)))
                return rule.icon;
        }
    }
    return kOpenBox;
}

std::string Produit::_resolveProduitUuid(const std::string& uuid)
{
    const std::string trimmed = trimmedText(uuid);
    // An invalid UUID becomes empty instead of raising an error. A valid one keeps its letter
    // case; lower-casing is done in extractCanonicalUuid.
    return validateProductUuid(trimmed) ? trimmed : std::string();
}

// The JSON library finds this overload through argument-dependent lookup when a Produit is
// converted to Json.
void to_json(Json& json, const Produit& produit)
{
    json = produit.toJson();
}
