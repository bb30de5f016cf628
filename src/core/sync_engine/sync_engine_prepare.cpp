/*
 * Small stateless lookups on payload values and item types: the first usable text, the UUID key of
 * a type and its push rank.
 */
#include "core/sync_engine/sync_engine.h"

#include "core/utils/value_text.h"

#include <QHash>

namespace {

QString payloadValueText(const Json& value)
{
    return value.is_null() ? QString() : toQt(valueText(value));
}

} // namespace

QString SyncEngine::firstNonEmpty(std::initializer_list<Json> values)
{
    // Blank text is passed over like null: given null, "  " and " A1 ", the result is "A1".
    for (const Json& value : values) {
        if (value.is_null())
            continue;
        const QString text = payloadValueText(value).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return {};
}

QString SyncEngine::uuidKeyForType(const QString& type)
{
    static const QHash<QString, QString> kKeys{
        {"client", "client_uuid"},        {"product", "produit_uuid"},         {"caisse", "caisse_uuid"},
        {"sale", "sale_uuid"},            {"stock_movement", "mouvement_uuid"}, {"caisse_movement", "mouvement_uuid"},
        {"depense_category", "depense_categorie_uuid"}, {"depense", "depense_uuid"}};
    return kKeys.value(type);
}

int SyncEngine::pushRank(const std::optional<QString>& type)
{
    // Types may share a rank: client, product and caisse all have 1, below a sale's 3. A missing
    // or unlisted type gets 99, above every rank in the table.
    static const QHash<QString, int> kRanks{{"client", 1},         {"product", 1}, {"caisse", 1},
                                            {"stock_movement", 2}, {"sale", 3},    {"caisse_movement", 4},
                                            {"depense_category", 5}, {"depense", 6}, {"payment", 7}};
    return type ? kRanks.value(*type, 99) : 99;
}
