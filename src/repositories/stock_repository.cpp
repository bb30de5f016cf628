/*
 * Turns a caller's payload into one stored stock movement, or into the answer for a movement
 * already stored. The payload goes through fixed stages: identity, quantity check, product
 * resolution, duplicate guard by uuid, duplicate guard by business key, demo marking, then the
 * write and its announcement. Each stage relies on what the earlier ones wrote into the payload,
 * so their order matters. The business key is built by the same function for the new payload and
 * for stored rows, which is what makes the two comparable. Refusals throw, while a failed
 * duplicate lookup is only logged.
 */
#include "repositories/stock_repository.h"

#include "core/logging/best_effort.h"
#include "core/sync/product_key_resolver.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/demo_payload_marks.h"
#include "repositories/local_record_writer.h"
#include "repositories/movement_lookup.h"

#include <QDateTime>

#include <stdexcept>

namespace {

constexpr const char* kStockResource = "stock_movements";

// A decimal read from the text of a value; 0 when none or unreadable.
double decimalFromText(const Json* value, const char* fallback = "0")
{
    // The fallback text stands in for a missing value only; a value that is present but does not
    // parse gives 0.0 whatever the fallback.
    const std::string text = value != nullptr ? valueText(*value) : std::string(fallback);
    return parseRealNumber(text).value_or(0.0);
}

// A fixed number of decimals lets quantities be compared as text inside a key: 2 and 2.0 both
// become "2.000000".
std::string sixDecimals(double value)
{
    return toStd(QString::number(value, 'f', 6));
}

std::string loweredTrimmed(const Json& map, const char* key)
{
    const Json* value = firstNonNull(map, {key});
    return value != nullptr ? toStd(toQt(valueText(*value)).trimmed().toLower()) : std::string();
}

// Lowercasing keeps one product from giving two keys when its uuid is stored in another case. An
// invalid uuid gives "", which makes the whole business key empty.
std::string keyProduct(const Json& payload)
{
    const Json* value =
        firstNonNull(payload, {"product_uuid_resolved", "produit_uuid_resolved", "produit_uuid", "product_uuid"});
    const std::string product = value != nullptr ? toStd(toQt(valueText(*value)).trimmed().toLower()) : std::string();
    return product.empty() || !validateProductUuid(product) ? std::string() : product;
}

double keyQuantity(const Json& payload)
{
    return decimalFromText(firstNonNull(payload, {"quantite", "qte"}));
}

// The row's product as the guards read it: valid or not.
bool rowHasValidProduct(const Json& rowPayload)
{
    const Json* value = firstNonNull(rowPayload, {"product_uuid_resolved", "produit_uuid", "product_uuid"});
    return value != nullptr && validateProductUuid(toStd(toQt(valueText(*value)).trimmed()));
}

// The uuid inside the payload wins over the row's own column. Its case is kept, so the comparison
// in createMovement is exact apart from surrounding spaces.
std::string rowMovementUuid(const Json& row)
{
    const Json& payload = row.at("payload");
    const Json* value = firstNonNull(payload, {"mouvement_uuid"});
    if (value == nullptr)
        value = firstNonNull(row, {"entity_uuid"});
    return value != nullptr ? toStd(toQt(valueText(*value)).trimmed()) : std::string();
}

std::string rowProduct(const Json& payload)
{
    const Json* value = firstNonNull(payload, {"product_uuid_resolved", "produit_uuid", "product_uuid"});
    return value != nullptr ? toStd(toQt(valueText(*value)).trimmed()) : std::string();
}

std::string rowId(const Json& row, const QString& fallback)
{
    const Json* id = firstNonNull(row, {"id"});
    return id != nullptr ? valueText(*id) : toStd(fallback);
}

// Two sales of one product, quantity and second are two movements: the
// business key alone must not merge them.
bool fromDifferentSales(const Json& payload, const Json& stored)
{
    // The first key filled on both sides decides alone. With "sale_uuid" on one side only,
    // "sale_local_id" is compared instead; when neither key is on both sides, the answer is false
    // and the equal business keys stand as a duplicate.
    for (const char* key : {"sale_uuid", "sale_local_id"}) {
        const Json* mine = firstNonNull(payload, {key});
        const Json* theirs = firstNonNull(stored, {key});
        const std::string a = mine != nullptr ? toStd(toQt(valueText(*mine)).trimmed()) : std::string();
        const std::string b = theirs != nullptr ? toStd(toQt(valueText(*theirs)).trimmed()) : std::string();
        if (!a.empty() && !b.empty())
            return a != b;
    }
    return false;
}

// The code serves both as the log label and as the exception text, so callers can tell refusals
// apart by what().
[[noreturn]] void refuseMovement(const char* code, Json fields)
{
    LocalRecordWriter::log(code, fields);
    throw std::runtime_error(code);
}

} // namespace

StockRepository& StockRepository::instance()
{
    return processInstance<StockRepository>();
}

QCoro::Task<Json> StockRepository::createMovement(Json& payload, bool requestSync)
{
    if (!payload.is_object())
        payload = Json::object();
    // This is the id of the stored row. It also becomes the movement's uuid, but only when the
    // payload brings none.
    const QString localId = LocalRecordWriter::newUuid();
    const Json* given = firstNonNull(payload, {"mouvement_uuid", "mouvementUuid", "uuid"});
    std::string uuid = given != nullptr ? valueText(*given) : std::string();
    if (uuid.empty())
        uuid = toStd(localId);
    // Writing the uuid back into the caller's object means a second call with the same object
    // carries the same uuid and meets the uuid guard below.
    payload["mouvement_uuid"] = uuid;
    payload["entity_uuid"] = uuid;

    const Json* givenQuantity = firstNonNull(payload, {"quantite"});
    // A missing or unreadable quantity is refused like a wrong one. With 0, a type "ajustement"
    // passes while an exit is refused; -1 is refused for both.
    const std::optional<double> quantity =
        givenQuantity != nullptr ? parseRealNumber(valueText(*givenQuantity)) : std::nullopt;
    const bool adjustment = _normalizeMovementImpactType(payload.contains("type") ? payload["type"] : Json()) ==
                            "AJUSTEMENT";
    // A counted zero is a real adjustment; any other movement moves something.
    if (!quantity || (adjustment ? *quantity < 0 : !(*quantity > 0)))
        refuseMovement("STOCK_MOVEMENT_BLOCKED_INVALID_QUANTITY", {{"mouvement_uuid", uuid}, {"payload", payload}});

    QString product;
    try {
        // The resolver's exception is replaced by the refusal code, and its own text survives in
        // the logged "error" field only.
        product = co_await ProductKeyResolver::resolveCanonicalProductUuid(payload);
    } catch (const std::exception& e) { // refused with its code
        refuseMovement("STOCK_MOVEMENT_BLOCKED_NO_PRODUCT_UUID",
               {{"mouvement_uuid", uuid}, {"payload", payload}, {"error", e.what()}});
    }
    if (product.isEmpty() || !validateProductUuid(toStd(product)))
        refuseMovement("STOCK_MOVEMENT_BLOCKED_INVALID_PRODUCT_UUID",
               {{"mouvement_uuid", uuid}, {"resolved", toStd(product)}, {"payload", payload}});
    const std::string p = toStd(product);
    // The helpers above do not all look at the same names, so each name gets the canonical uuid.
    // This has to come before the business key is computed, or the key could be built on the
    // product as the caller wrote it.
    for (const char* key : {"product_uuid_resolved", "produit_uuid_resolved", "produit_uuid", "product_uuid"})
        payload[key] = p;

    // Guard by uuid; an unreadable table lets the write go on.
    std::vector<Json> sameUuid;
    try {
        QString lookedUp = toQt(uuid);
        sameUuid = co_await MovementLookup::byMovementUuid(MovementLookup::Kind::stock, std::move(lookedUp));
    } catch (...) {
        logSwallowedFailure("STOCK_MOVEMENT_UUID_LOOKUP_FAILED", toStd(currentExceptionMessage()).c_str());
        sameUuid.clear();
    }
    for (const Json& row : sameUuid) {
        // Rows from the lookup are checked again here. A stored row without a valid product does
        // not count as a duplicate, so a movement with a resolved product can still be written
        // under that uuid.
        const Json& stored = row.at("payload");
        if (!stored.is_object() || rowMovementUuid(row) != uuid || !rowHasValidProduct(stored))
            continue;
        const std::string existingId = rowId(row, localId);
        LocalRecordWriter::log("STOCK_MOVEMENT_DUPLICATE_BLOCKED", {{"mouvement_uuid", uuid},
                                                                    {"existing_row_id", existingId},
                                                                    {"product_uuid_resolved", rowProduct(stored)}});
        // The answer carries the stored payload rather than the caller's. Nothing is written,
        // announced or synchronised on this path.
        co_return Json{{"local_id", existingId},           {"payload", stored},
                       {"mouvement_uuid", uuid},           {"product_uuid_resolved", rowProduct(stored)},
                       {"skipped", false},                 {"duplicate_blocked", true}};
    }

    // Guard by business event.
    const std::string key = _movementBusinessKeyFromPayload(payload);
    if (!key.empty()) {
        const Json* date = firstNonNull(payload, {"date_mouvement", "date"});
        const std::string second = _dateSecondFromRaw(date != nullptr ? *date : Json());
        std::vector<Json> candidates;
        try {
            // Named first: g++ 12 mishandles temporaries of a conditional inside co_await.
            std::optional<QString> keySecond;
            // Without a readable date the lookup gets no second, matching the key's other form,
            // which relies on stock levels, reference and motif.
            if (!second.empty())
                keySecond = toQt(second);
            const double keyQty = keyQuantity(payload);
            // The lookup takes only product, quantity and second, so it merely narrows the rows.
            // The full key is recomputed for each candidate below, which also compares the
            // direction.
            candidates = co_await MovementLookup::stockBusinessCandidates(product, keyQty, std::move(keySecond));
        } catch (...) {
            logSwallowedFailure("STOCK_MOVEMENT_KEY_LOOKUP_FAILED", toStd(currentExceptionMessage()).c_str());
            candidates.clear();
        }
        for (const Json& row : candidates) {
            const Json& stored = row.at("payload");
            if (!stored.is_object() || !rowHasValidProduct(stored) || _movementBusinessKeyFromPayload(stored) != key)
                continue;
            // The search goes on after a row of another sale, because a later candidate may still
            // be the same event.
            if (fromDifferentSales(payload, stored))
                continue;
            const Json* storedUuid = firstNonNull(stored, {"mouvement_uuid"});
            const std::string existingUuid = storedUuid != nullptr ? valueText(*storedUuid) : std::string();
            const std::string existingId = rowId(row, localId);
            LocalRecordWriter::log("STOCK_MOVEMENT_BUSINESS_DUPLICATE_BLOCKED", {{"business_key", key},
                                                                                 {"new_mouvement_uuid", uuid},
                                                                                 {"existing_mouvement_uuid", existingUuid},
                                                                                 {"existing_row_id", existingId}});
            // The uuid given back is that of the stored movement when it has one. The caller's
            // payload still holds the new uuid, so a caller that links to the movement must take
            // the uuid from this answer.
            co_return Json{{"local_id", existingId},
                           {"payload", stored},
                           {"mouvement_uuid", existingUuid.empty() ? uuid : existingUuid},
                           {"product_uuid_resolved", rowProduct(stored)},
                           {"skipped", false},
                           {"duplicate_blocked", true},
                           {"business_duplicate_blocked", true}};
        }
    }

    // The marking must come before isDemo, which reads the payload. A demo movement gets no
    // "pending" flag and never requests a sync.
    _markSandboxPayloadIfNeeded(payload);
    const bool demo = DemoPayloadMarks::isDemo(payload);
    if (!demo)
        payload["pending"] = true;
    // A batch uuid given by the caller is kept, so movements sent with the same one stay grouped;
    // otherwise the movement gets its own.
    if (isAbsent(payload, "batch_uuid"))
        payload["batch_uuid"] = toStd(LocalRecordWriter::newUuid());

    LocalRecordWriter::Write write{QString::fromLatin1(kStockResource), localId, payload, QStringLiteral("stock_movement"),
                                   demo, Json{{"mouvement_uuid", uuid}, {"product_uuid_resolved", p}}};
    // The announcement follows the awaited write, so an exception from the write leaves nothing
    // announced and no sync requested.
    co_await LocalRecordWriter::write(std::move(write));
    LocalRecordWriter::announceCreate(QString::fromLatin1(kStockResource), toQt(uuid), localId);
    if (requestSync && !demo)
        co_await LocalRecordWriter::requestSyncWhenOnline();
    LocalRecordWriter::log("LOCAL_STOCK_MOVEMENT_CREATED_PENDING_SYNC", {{"mouvement_uuid", uuid}, {"product_uuid_resolved", p}});
    co_return Json{{"local_id", toStd(localId)}, {"payload", payload}, {"mouvement_uuid", uuid},
                   {"product_uuid_resolved", p}, {"skipped", false}};
}

// Two forms share one head. A sale of 2 with a readable date gives
// "<product>|SORTIE|2.000000|2024-05-01T10:20:30Z"; without a date, a stock going from 10 to 8
// gives "<product>|SORTIE|2.000000|10.000000>8.000000|<reference>|<motif>". Changing either form
// changes what counts as a duplicate of rows already stored.
std::string StockRepository::_movementBusinessKeyFromPayload(const Json& payload)
{
    if (!payload.is_object())
        return {};
    const std::string product = keyProduct(payload);
    if (product.empty())
        return {};
    const std::string direction = _normalizeMovementImpactType(payload.contains("type") ? payload.at("type") : Json());
    const std::string head = product + "|" + direction + "|" + sixDecimals(keyQuantity(payload)) + "|";
    const Json* date = firstNonNull(payload, {"date_mouvement", "date"});
    const std::string second = _dateSecondFromRaw(date != nullptr ? *date : Json());
    if (!second.empty())
        return head + second;
    // Missing stock levels count as 0 and missing texts as empty, so undated movements that lack
    // them all match on product, direction and quantity alone.
    return head + sixDecimals(decimalFromText(firstNonNull(payload, {"stock_avant"}))) + ">" +
           sixDecimals(decimalFromText(firstNonNull(payload, {"stock_apres"}))) + "|" + loweredTrimmed(payload, "reference") +
           "|" + loweredTrimmed(payload, "motif");
}

std::string StockRepository::_dateSecondFromRaw(const Json& value)
{
    if (value.is_null())
        return {};
    const std::optional<QDateTime> parsed = SyncTime::safeParseUtc(toQt(valueText(value)));
    if (!parsed || !parsed->isValid())
        return {};
    // Converting to UTC makes one instant give one text: 12:20:30+02:00 and 10:20:30Z both end in
    // "T10:20:30Z". Fractions of a second are dropped, so two events within the same second share
    // it.
    const QDateTime utc = parsed->toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return toStd(QStringLiteral("%1-%2-%3T%4:%5:%6Z")
                     .arg(d.year())
                     .arg(d.month(), 2, 10, QLatin1Char('0'))
                     .arg(d.day(), 2, 10, QLatin1Char('0'))
                     .arg(t.hour(), 2, 10, QLatin1Char('0'))
                     .arg(t.minute(), 2, 10, QLatin1Char('0'))
                     .arg(t.second(), 2, 10, QLatin1Char('0')));
}

// The tests run in order and the first match wins; an empty or unknown type counts as an exit.
// "in" is compared as a whole word, since searching for it would also turn a text such as
// "interne" into an entry.
std::string StockRepository::_normalizeMovementImpactType(const Json& type)
{
    const QString text = type.is_null() ? QString() : toQt(valueText(type)).toLower().trimmed();
    if (text.isEmpty())
        return "SORTIE";
    if (text.contains(QLatin1String("entree")) || text.contains(QLatin1String("encaiss")) || text == QLatin1String("in"))
        return "ENTREE";
    if (text.contains(QLatin1String("ajust")) || text.contains(QLatin1String("adjust")))
        return "AJUSTEMENT";
    return "SORTIE";
}

void StockRepository::_markSandboxPayloadIfNeeded(Json& payload)
{
    DemoPayloadMarks::markIfNeeded(payload);
}

bool StockRepository::_isSandboxActive()
{
    return DemoPayloadMarks::isSandboxActive();
}
