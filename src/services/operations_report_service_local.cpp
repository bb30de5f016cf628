/*
 * Builds the report on the device from stored rows. For each kind of record, the rows a range may
 * hold are first narrowed through the day index or a probe of their dates, then decoded page by
 * page on worker threads and reduced to report lines by a row reader. _readLocalInputs runs these
 * reads side by side and gathers their results with the product analysis and the pending count.
 * _assembleLocalReport then totals, filters, sorts and deduplicates the lines. Movements out of
 * range travel along with a flag until their uuids are claimed, and the line lists are moved
 * rather than copied.
 */
#include "services/operations_report_service.h"

#include "core/cache/trc_resource_stats.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/record_day_index.h"
#include "core/logging/best_effort.h"
#include "core/stock/stock_calculator_service.h"
#include "core/utils/future_result.h"
#include "core/utils/release_aside.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "models/facture.h"
#include "models/operation_report.h"
#include "models/record_readers.h"
#include "repositories/caisse_repository.h"
#include "services/operations_report_row_probe.h"
#include "services/operations_report_row_fields.h"

#include <QCoro/QCoroFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <string_view>
#include <deque>
#include <exception>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

using RawRow = LeanMovementReader::RawRow;
using report_values::firstValue;
using report_values::text;
using report_values::toDouble;
using report_values::toDoubleNullable;
using report_values::toIntNullable;

namespace {

constexpr const char* kSaleResource = "sales";
constexpr const char* kDepenseResource = "depenses";
// The order matters: rows are read resource by resource in this order, and claimedInRange lets the
// first row of a uuid win. A movement stored under two of these names is therefore taken from the
// earlier one.
const char* const kCashResources[] = {"caisse_movements", "cash_movements", "caisse_mouvements"};
const char* const kStockResources[] = {"stock_movements", "stock_movement", "stock_mouvements"};
// Used for the pending count alone. It differs from the resources the report reads: it also holds
// categories, cash desks, products and clients.
const char* const kPendingResources[] = {"sales",           "depenses",        "depense_categories", "caisse_movements",
                                         "stock_movements", "stock_movement",  "stock_mouvements",   "caisses",
                                         "products",        "clients"};

// The payload keys each row reader reads (with those of the workspace test):
// SQLite hands over only these. A key read by a reader and missing here would
// read as absent.
const std::vector<std::string> kSaleKeys = OperationsReportRowFields::withWorkspaceKeys(
    {"deleted_at", "deletedAt", "date_facture", "created_at", "sale_uuid", "facture_uuid", "numero", "observation",
     "total", "montant_total", "montant_paye", "paid_amount", "reste_a_payer", "due_amount", "statut", "client",
     "client_nom", "client_name", "lignes", "lines", "items"});
const std::vector<std::string> kDepenseKeys = OperationsReportRowFields::withWorkspaceKeys(
    {"deleted_at", "deletedAt", "date_depense", "created_at", "depense_uuid", "reference", "motif", "montant",
     "statut", "categorie_nom", "caisse_nom", "beneficiaire"});
// Both spellings of the source keys are needed by _isLocalDepenseOrphanMovement. Without them an
// expense's movement would look like one with no source and be listed.
const std::vector<std::string> kCashKeys = OperationsReportRowFields::withWorkspaceKeys(
    {"deleted_at", "deletedAt", "source_type", "sourceType", "source_id", "sourceId", "type", "date_mouvement",
     "created_at", "mouvement_uuid", "reference", "libelle", "motif", "observation", "montant", "caisse_nom"});
// The levels before and after, in both spellings, are what an adjustment's effect is computed
// from; without them each adjustment would count as 0.
const std::vector<std::string> kStockKeys = OperationsReportRowFields::withWorkspaceKeys(
    {"deleted_at", "deletedAt", "type", "date_mouvement", "movement_date", "created_at", "produit_nom", "produit",
     "mouvement_uuid", "stock_movement_uuid", "reference", "motif", "quantite", "source_type", "stock_avant",
     "stockAvant", "stock_apres", "stockApres"});

constexpr const char* kFinanceExplanation =
    "Estimation hors connexion : le cout des produits vendus et les depenses sont inclus. Les achats et "
    "investissements valides sont consolides des le retour de la connexion.";
// Below this a net result is a break-even: amounts are cents, the rest is rounding noise.
constexpr double kBreakEvenMargin = 0.005;

QString upper(const std::string& text)
{
    return QString::fromStdString(text).toUpper();
}

// An absent text gives an empty string, which equals none of the type or status names it is
// compared with.
QString upper(const std::optional<std::string>& text)
{
    return text ? upper(*text) : QString();
}

// The first non-null of the payload keys, then of the row's own column.
Json payloadOrRow(const Json& payload, std::initializer_list<const char*> keys,
                  const std::optional<std::string>& column)
{
    const Json& value = firstValue(payload, keys);
    if (!value.is_null())
        return value;
    return column ? Json(*column) : Json(nullptr);
}

// The reverse order of payloadOrRow: here the row's own column wins and the payload is the
// fallback. The sync status is read this way, because the column belongs to the stored row itself.
Json rowOrPayload(const std::optional<std::string>& column, const Json& payload, const char* key)
{
    return column ? Json(*column) : firstValue(payload, {key});
}

// Replaces null alone. An empty text or a 0 in the payload is kept as it is.
Json orDefault(Json value, Json fallback)
{
    return value.is_null() ? std::move(fallback) : std::move(value);
}

bool isDeleted(const Json& payload)
{
    // A deletion mark made of blanks counts as no mark, so such a row stays in the report.
    return !trimmedText(textOr(payload, {"deleted_at", "deletedAt"})).empty();
}

// A payload that did not decode to a map reads as an empty one: nothing to report.
bool isReadable(const Json& payload)
{
    return payload.is_object() && !payload.empty();
}

// Tries the payload's date keys in the given order, then the row's creation time. With none of
// them the text is empty, which _inRange accepts, so an undated record appears in every range.
std::string dateTextOf(const Json& payload, std::initializer_list<const char*> keys, const RawRow& row)
{
    const Json value = payloadOrRow(payload, keys, row.createdAt);
    return value.is_null() ? std::string() : valueText(value);
}

// The movement's `type` upper-cased with every "_" as a blank.
std::string typeLabel(const Json& payload)
{
    // For example "entree_stock" becomes "ENTREE STOCK". A missing type gives an empty label.
    return toStd(upper(textOr(payload, {"type"})).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

// The identifier of a row: the payload's own uuid, then the row's entity uuid, then its local id.
// Deduplication, uuid claims and sale counting rest on it, so changing this order changes which
// rows are taken as the same record.
Json rowKey(const RawRow& row, const Json& payload, std::initializer_list<const char*> keys)
{
    const Json& own = firstValue(payload, keys);
    if (!own.is_null())
        return own;
    if (row.entityUuid)
        return *row.entityUuid;
    return row.localId ? Json(*row.localId) : Json(nullptr);
}

std::string textOfValue(const Json& value)
{
    return value.is_null() ? std::string() : valueText(value);
}

// Reads one line of a sale. Product details may stand on the line itself or in a nested "produit"
// object; the line wins, since it tells what was sold. A value of an unexpected kind may throw,
// which soldLines catches.
LocalSoldLine soldLine(const Json& line)
{
    // A "produit" that is not an object, for example a bare name, is replaced by an empty object
    // so that the lookups below find nothing in it.
    const Json& nested = firstValue(line, {"produit"});
    const Json produit = nested.is_object() ? nested : Json::object();

    LocalSoldLine sold;
    Json uuid = firstValue(line, {"produit_uuid", "product_uuid"});
    if (uuid.is_null())
        uuid = firstValue(produit, {"produit_uuid", "entity_uuid"});
    // The same normalisation as productUuidKey in the analysis, which lets this key meet the
    // catalogue's.
    sold.productUuid = toStd(toQt(textOfValue(uuid)).trimmed().toLower());
    Json id = firstValue(line, {"produit_id", "product_id"});
    if (id.is_null())
        id = firstValue(produit, {"id"});
    sold.productId = toIntNullable(id);
    sold.name = report_values::optionalText(line, {"designation", "produit_nom", "product_name", "nom"})
                    .value_or(text(produit, {"nom"}, "Produit non identifie"));
    sold.code = report_values::optionalText(line, {"produit_code", "code"});
    if (!sold.code)
        sold.code = report_values::optionalText(produit, {"code"});

    // The most reliable identity comes first: the uuid, then the id, as in "product-42", then the
    // lower-cased name, as in "designation-cafe moulu". The prefixes keep an id and a name from
    // sharing a key.
    if (!sold.productUuid.empty())
        sold.key = sold.productUuid;
    else if (sold.productId)
        sold.key = "product-" + std::to_string(*sold.productId);
    else
        sold.key = "designation-" + toStd(toQt(sold.name).toLower());

    sold.quantity = toDouble(firstValue(line, {"quantite", "quantity"}));
    sold.unitPrice = toDouble(firstValue(line, {"prix_unitaire", "unit_price", "prix"}));
    const Json& total = firstValue(line, {"total_ligne", "line_total", "total"});
    // A missing total is computed, so 3 units at 2.5 give 7.5. A stored total of 0 is kept, which
    // lets a free line stay free.
    sold.lineTotal = total.is_null() ? sold.unitPrice * sold.quantity : toDouble(total);

    // Looks on the line first and falls back to the nested product when the line has no such
    // value.
    const auto lineOrProduct = [&](const char* key) {
        const Json& own = firstValue(line, {key});
        return own.is_null() ? firstValue(produit, {key}) : own;
    };
    sold.currentStock = OperationsReportService::_number(firstValue(line, {"stock_apres", "current_stock"}));
    sold.stockMinimum = OperationsReportService::_number(lineOrProduct("stock_minimum"));
    sold.purchasePrice = OperationsReportService::_number(lineOrProduct("prix_achat"));
    // The price actually charged is preferred; the product's list price serves when the line has
    // none or a price of 0.
    sold.salePrice = sold.unitPrice > 0 ? sold.unitPrice : OperationsReportService::_number(firstValue(produit, {"prix_vente"}));
    return sold;
}

// Takes the lines from the first of the three keys that holds an array. An array that is empty
// ends the search too, so the lists are never merged and no line is counted twice.
std::vector<LocalSoldLine> soldLines(const Json& payload)
{
    std::vector<LocalSoldLine> out;
    for (const char* key : {"lignes", "lines", "items"}) {
        const Json& list = firstValue(payload, {key});
        if (!list.is_array())
            continue;
        for (const Json& line : list) {
            if (!line.is_object())
                continue;
            // The guard is around one line rather than the loop, so a bad line costs its own
            // figures and the lines after it are still read.
            try {
                out.push_back(soldLine(line));
            } catch (const std::exception&) {
                // A line that cannot be read counts in no product; the sale stays.
            }
        }
        break;
    }
    return out;
}

bool isAscii(std::string_view text)
{
    // The cast matters where char is signed: the bytes of an accented letter would be negative
    // there and pass as smaller than 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiUpper(char c)
{
    // Changes a to z and leaves every other byte alone, independent of the locale, which is enough
    // because callers take this path for ASCII text alone.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the text upper-cased holds one of the parts (upper-case ASCII).
// ASCII text is compared byte by byte, without a copy: a year's lines are
// hundreds of thousands; other text goes through QString's upper case.
bool upperHoldsAny(std::string_view text, std::initializer_list<const char*> parts)
{
    // Upper-casing byte by byte would leave letters such as "é" unchanged, so text holding them is
    // decoded from UTF-8 and converted whole.
    if (!isAscii(text)) {
        const QString upperText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper();
        return std::any_of(parts.begin(), parts.end(),
                           [&upperText](const char* part) { return upperText.contains(QLatin1String(part)); });
    }
    return std::any_of(parts.begin(), parts.end(), [text](const char* part) {
        const std::string_view wanted(part);
        // Just the searched text is upper-cased here. The parts are compared as given, so a part
        // written in lower case would match no ASCII text.
        return std::search(text.begin(), text.end(), wanted.begin(), wanted.end(),
                           [](char a, char b) { return asciiUpper(a) == b; }) != text.end();
    });
}

bool upperHoldsAny(const std::optional<std::string>& text, std::initializer_list<const char*> parts)
{
    return text && upperHoldsAny(std::string_view(*text), parts);
}

// The rows of the three resources of one movement kind, the first row of each
// uuid only (claimed before the date test), then those in range.
std::vector<LocalMovementRow*> claimedInRange(std::vector<LocalMovementRow>& rows)
{
    // Returns pointers into the given rows, so that vector must not grow or be freed while they
    // are in use.
    std::unordered_set<std::string> claimed;
    std::vector<LocalMovementRow*> kept;
    for (LocalMovementRow& row : rows) {
        // Claiming before the date test means that an out-of-range first row still hides a later
        // in-range row with its uuid, so the record is judged by its first row. Rows without a
        // uuid claim nothing and are all considered.
        if (!row.line.uuid.empty() && !claimed.insert(row.line.uuid).second)
            continue;
        if (row.inRange)
            kept.push_back(&row);
    }
    return kept;
}

// Float noise below a millionth would otherwise decide a break-even.
double roundedForComparison(double value)
{
    // For example 0.0050000001 becomes 0.005, which is not above the break-even margin, where the
    // raw value would have counted as a profit.
    return std::round(value * 1e6) / 1e6;
}

// The rows of a resource to decode, in reading order.
struct ResourceRows {
    QString resource;
    std::vector<std::int64_t> ids;
};

// The ids kept of each resource, in their order, among those of `chosen`.
void keepChosen(std::vector<ResourceRows>& kinds, const std::vector<std::int64_t>& chosen)
{
    // The chosen ids serve as a set alone; the order comes from each resource's own list, so
    // reading order survives the narrowing.
    const std::unordered_set<std::int64_t> wanted(chosen.begin(), chosen.end());
    for (ResourceRows& kind : kinds) {
        std::vector<std::int64_t> ids;
        for (const std::int64_t id : kind.ids) {
            if (wanted.count(id) != 0)
                ids.push_back(id);
        }
        kind.ids = std::move(ids);
    }
}

// The rows of `ids` in that order, as LeanMovementReader::readIds gives them,
// with several pages decoded side by side while the next ones are read: a
// month's sales are thousands of payloads with their lines.
// `keys` are those the reader reads; none reads and decodes every payload whole.
template <typename T>
QCoro::Task<std::vector<T>> readIdsSideBySide(LocalDatabase& db, std::vector<std::int64_t> ids,
                                              std::function<std::optional<T>(const RawRow&, const Json&)> reduce,
                                              std::vector<std::string> keys)
{
    constexpr std::size_t kPageSize = 500;
    // At least two pages may be in work, so that one can be decoded while the next is read even on
    // a single-core device. The limit also bounds how many pages of payloads are held in memory.
    const std::size_t inFlight = static_cast<std::size_t>(std::max(2, QThread::idealThreadCount()));
    // Asked once, before any page is handed out, so all pages are filtered by the same workspace
    // state and the workers need not ask.
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    // Everything is captured by value because the function runs on worker threads and may still be
    // running if this coroutine leaves on an error.
    const auto reducePage = [reduce, demoActive, keys](std::vector<OperationsReportRowFields> rows) {
        std::vector<T> out;
        out.reserve(rows.size());
        for (const OperationsReportRowFields& row : rows) {
            // A row can be dropped twice over: here when no visible payload comes back for the
            // workspace, and below when the reader leaves it out. The result may thus be shorter
            // than the page.
            if (const std::optional<Json> payload = OperationsReportRowFields::visiblePayload(row, keys, demoActive)) {
                if (std::optional<T> value = reduce(row.row, *payload))
                    out.push_back(std::move(*value));
            }
        }
        return out;
    };
    // A page of rows: the keys' values, or without keys the whole payloads.
    const auto pageOf = [&db, &keys](std::vector<std::int64_t> part) -> QCoro::Task<std::vector<OperationsReportRowFields>> {
        // An empty key list is the sign for whole payloads. The rows then carry no separate field
        // values, which is what the empty second member stands for.
        if (!keys.empty())
            co_return co_await OperationsReportRowFields::read(db, std::move(part), keys);
        std::vector<RawRow> raw = co_await LeanMovementReader::rawRows(db, std::move(part));
        std::vector<OperationsReportRowFields> rows;
        rows.reserve(raw.size());
        for (RawRow& row : raw)
            rows.push_back(OperationsReportRowFields{std::move(row), std::nullopt});
        co_return rows;
    };
    // Room made once: a year's rows moved about as the list grows would hold
    // the user-interface thread.
    std::vector<T> kept;
    kept.reserve(ids.size());
    std::deque<QFuture<std::vector<T>>> reducing;
    // Appends the page that was started first, whichever page finished first. This is what keeps
    // the result in the order of the ids, on which the claims of uuids and the ties of the later
    // sorts depend.
    const auto collectOldest = [&kept, &reducing]() -> QCoro::Task<> {
        // The future is taken out of the queue before the wait, so the queue holds no entry that
        // is already being collected.
        QFuture<std::vector<T>> oldest = std::move(reducing.front());
        reducing.pop_front();
        std::vector<T> values = co_await takeFutureResult(std::move(oldest));
        kept.insert(kept.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    };
    // With 1200 ids the pages are 0 to 499, 500 to 999 and 1000 to 1199. Without ids the loop does
    // not run and the result is empty.
    for (std::size_t first = 0; first < ids.size(); first += kPageSize) {
        const std::size_t last = std::min(ids.size(), first + kPageSize);
        std::vector<OperationsReportRowFields> page =
            co_await pageOf(std::vector<std::int64_t>(ids.begin() + first, ids.begin() + last));
        // Handed over inside the call: QtConcurrent gives its stored arguments
        // to the function as copies, a page's payloads copied again.
        reducing.push_back(
            QtConcurrent::run([reducePage, page = std::move(page)]() mutable { return reducePage(std::move(page)); }));
        // Waiting here holds back the reading when decoding is slower, instead of letting
        // undecoded pages pile up.
        if (reducing.size() >= inFlight)
            co_await collectOldest();
    }
    // The last pages are still in work when the reading ends; they are collected in the same
    // order.
    while (!reducing.empty())
        co_await collectOldest();
    co_return kept;
}

// With a bounded range, narrows the ids of the resources (read together, in
// this order) to the rows whose decoding can change the report. A probe that
// fails leaves every row to decode.
QCoro::Task<> narrowToRange(LocalDatabase& db, std::vector<ResourceRows>& kinds, std::vector<std::string> dateKeys,
                            std::vector<std::string> uuidKeys, std::optional<QDate> start, std::optional<QDate> end)
{
    // An open range needs every row, so a probe would be an extra pass that removes nothing.
    if (!start && !end)
        co_return;
    // Date keys come first and uuid keys after them. The probes carry their values in this order,
    // and dateCount below marks where the dates end.
    std::vector<std::string> keys = dateKeys;
    keys.insert(keys.end(), uuidKeys.begin(), uuidKeys.end());
    std::vector<std::vector<OperationsReportRowProbe>> probes;
    // Set after the last resource has been probed. If one fails midway, the flag stays false and
    // the partial probes are not used, since rows missing from them could be dropped from the
    // report.
    bool probed = false;
    std::function<QCoro::Task<>()> probe = [&]() -> QCoro::Task<> {
        for (const ResourceRows& kind : kinds)
            probes.push_back(co_await OperationsReportRowProbe::readAll(db, kind.resource, keys));
        probed = true;
    };
    co_await runBestEffortAsync("OPERATIONS_REPORT_ROW_PROBE_FAILED", std::move(probe));
    if (!probed)
        co_return;

    // The ids are copied, not moved: keepChosen needs the lists in kinds once the choice is made.
    std::vector<std::vector<std::int64_t>> order;
    for (const ResourceRows& kind : kinds)
        order.push_back(kind.ids);
    // The probes in reading order, in a few parts whose dates are tested side by side.
    const std::size_t parts = static_cast<std::size_t>(std::max(1, std::min(QThread::idealThreadCount(), 6)));
    // Matches the probes to the ids of each resource, because the two reads need not return the
    // same rows. Order k and probes k belong to the same resource.
    const auto arrange = [parts](std::vector<std::vector<std::int64_t>> order,
                                 std::vector<std::vector<OperationsReportRowProbe>> probes) {
        std::vector<OperationsReportRowProbe> ordered;
        for (std::size_t k = 0; k < order.size(); ++k) {
            std::unordered_map<std::int64_t, std::size_t> place;
            for (std::size_t i = 0; i < probes[k].size(); ++i)
                place.emplace(probes[k][i].rowId, i);
            for (const std::int64_t id : order[k]) {
                const auto found = place.find(id);
                // A row written between the two reads is not known: it is decoded.
                ordered.push_back(found != place.end() ? std::move(probes[k][found->second])
                                                       : OperationsReportRowProbe{id, std::nullopt, {}, {}, {}});
            }
        }
        std::vector<std::vector<OperationsReportRowProbe>> split(parts);
        // Rounded up, so that the parts suffice: 10 rows in 4 parts give a size of 3 and parts of
        // 3, 3, 3 and 1 rows. Each part is a contiguous run, so joining them restores the reading
        // order.
        const std::size_t size = (ordered.size() + parts - 1) / parts;
        for (std::size_t i = 0; i < ordered.size(); ++i)
            split[i / std::max<std::size_t>(size, 1)].push_back(std::move(ordered[i]));
        return split;
    };
    // The matching touches every stored row of the kind, so it runs on a worker; the lists are
    // moved in and are empty here afterwards.
    QFuture<std::vector<std::vector<OperationsReportRowProbe>>> arranging =
        QtConcurrent::run(arrange, std::move(order), std::move(probes));
    std::vector<std::vector<OperationsReportRowProbe>> split = co_await takeFutureResult(std::move(arranging));

    // One set of bounds serves all the parts: the copies captured below share the same clock.
    const OperationsReportService::RangeBounds range = OperationsReportService::_rangeBounds(start, end);
    const std::size_t dateCount = dateKeys.size();
    const auto factsOfPart = [dateCount, range](std::vector<OperationsReportRowProbe> part) {
        std::vector<OperationsReportRowProbe::Facts> facts;
        facts.reserve(part.size());
        for (const OperationsReportRowProbe& probe : part)
            facts.push_back(OperationsReportRowProbe::factsOf(probe, dateCount, range));
        return facts;
    };
    std::vector<QFuture<std::vector<OperationsReportRowProbe::Facts>>> testing;
    for (std::vector<OperationsReportRowProbe>& part : split)
        testing.push_back(QtConcurrent::run(factsOfPart, std::move(part)));
    std::vector<std::vector<OperationsReportRowProbe::Facts>> tested;
    // The parts are awaited in the order they were started, not in the order they finish, so the
    // facts stay in reading order. Which row claims a uuid first depends on that order.
    for (QFuture<std::vector<OperationsReportRowProbe::Facts>>& part : testing)
        tested.push_back(co_await takeFutureResult(std::move(part)));

    // Sales pass no uuid keys, as they have no claims before the date test; movements do, and then
    // an out-of-range row may still have to be decoded for its claim.
    const bool claims = !uuidKeys.empty();
    const auto choose = [claims](std::vector<std::vector<OperationsReportRowProbe::Facts>> tested) {
        std::vector<OperationsReportRowProbe::Facts> facts;
        for (std::vector<OperationsReportRowProbe::Facts>& part : tested)
            facts.insert(facts.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        return OperationsReportRowProbe::rowsToDecode(facts, claims);
    };
    // The choice needs the facts of all the rows at once, since a claim can reach across parts and
    // resources; it cannot be made part by part.
    QFuture<std::vector<std::int64_t>> choosing = QtConcurrent::run(choose, std::move(tested));
    const std::vector<std::int64_t> chosen = co_await takeFutureResult(std::move(choosing));
    keepChosen(kinds, chosen);
}

// Through the day index, for a bounded range: the rows of each resource the
// range may hold and, when rows claim their uuid before the date test (`claims`),
// every row sharing its key with one of them (it may claim it first). Gives
// false when the file has no index or a lookup fails; the caller then lists
// every row.
QCoro::Task<bool> narrowByDay(LocalDatabase& db, std::vector<ResourceRows>& kinds, bool claims,
                              std::optional<QDate> start, std::optional<QDate> end)
{
    // False sends the caller to its full listing, which is what an open range needs.
    if (!start && !end)
        co_return false;
    // Turned to true after every resource has its ids. A failure between two resources leaves some
    // lists filled, so a caller that gets false must not use the lists as they stand; the callers
    // here list again or start afresh.
    bool narrowed = false;
    std::function<QCoro::Task<>()> lookUp = [&]() -> QCoro::Task<> {
        const bool indexed = co_await RecordDayIndex::available(db);
        if (!indexed)
            co_return;
        if (claims) {
            std::vector<QString> resources;
            for (const ResourceRows& kind : kinds)
                resources.push_back(kind.resource);
            // All the resources are asked in one call because a uuid can be shared between them:
            // the row that claims it first may lie in another resource than the row in range.
            std::vector<std::vector<std::int64_t>> ids =
                co_await RecordDayIndex::rowIdsAroundWithNamesakes(db, std::move(resources), start, end);
            // Lists are matched to resources by position; the second test guards against an answer
            // with fewer lists than resources.
            for (std::size_t i = 0; i < kinds.size() && i < ids.size(); ++i)
                kinds[i].ids = std::move(ids[i]);
        } else {
            for (ResourceRows& kind : kinds)
                kind.ids = co_await RecordDayIndex::rowIdsAround(db, kind.resource, start, end);
        }
        narrowed = true;
    };
    co_await runBestEffortAsync("OPERATIONS_REPORT_DAY_INDEX_FAILED", std::move(lookUp));
    co_return narrowed;
}

// The sale rows of the range, in reading order. A failure reaches the caller.
QCoro::Task<std::vector<LocalSaleRow>> readSales(LocalDatabase& db, std::optional<QDate> start, std::optional<QDate> end,
                                                 std::vector<std::string> keys)
{
    // A single resource is put in a list because the narrowing functions work on several.
    std::vector<ResourceRows> sales{{QString::fromLatin1(kSaleResource), {}}};
    const bool narrowed = co_await narrowByDay(db, sales, false, start, end);
    if (!narrowed) {
        // Without the index all ids are listed first and then narrowed by a probe of the dates.
        // The keys are in the order in which _saleRow tries them; another order could judge a row
        // by a different date than the reader does.
        sales.front().ids = co_await LeanMovementReader::rowIds(db, sales.front().resource);
        std::vector<std::string> dateKeys{"date_facture", "created_at"};
        co_await narrowToRange(db, sales, std::move(dateKeys), std::vector<std::string>(), start, end);
    }
    // Narrowing yields rows that may be in range; the exact test is still made on each decoded row
    // by _saleRow.
    const OperationsReportService::RangeBounds range = OperationsReportService::_rangeBounds(start, end);
    std::function<std::optional<LocalSaleRow>(const RawRow&, const Json&)> readSale =
        [range](const RawRow& row, const Json& payload) {
            return OperationsReportService::_saleRow(row, payload, range);
        };
    // No guard stands around this read: a report without its sales would be wrong rather than
    // partial, so the failure goes up.
    co_return co_await readIdsSideBySide<LocalSaleRow>(db, std::move(sales.front().ids), std::move(readSale),
                                                        std::move(keys));
}

// The expense lines of the range, in reading order. A failure reaches the caller.
QCoro::Task<std::vector<OperationReportItem>> readDepenses(
    LocalDatabase& db, std::optional<QDate> start, std::optional<QDate> end,
    std::function<std::optional<OperationReportItem>(const RawRow&, const Json&)> readDepense,
    std::vector<std::string> keys)
{
    std::vector<ResourceRows> depenses{{QString::fromLatin1(kDepenseResource), {}}};
    const bool narrowed = co_await narrowByDay(db, depenses, false, start, end);
    // Without the index every expense is read and decoded, and the reader's own date test sorts
    // them out. The key list plays no part in this path.
    if (!narrowed)
        co_return co_await LeanMovementReader::readRows<OperationReportItem>(db, depenses.front().resource,
                                                                            std::move(readDepense));
    co_return co_await readIdsSideBySide<OperationReportItem>(db, std::move(depenses.front().ids), std::move(readDepense),
                                                              std::move(keys));
}

// Awaits a task to its end, keeping the first failure for the caller.
template <typename T>
QCoro::Task<std::optional<T>> settled(QCoro::Task<T> task, std::exception_ptr& failure)
{
    // Lets several running tasks be awaited one after another without leaving at the first
    // failure. The result is empty exactly when the task threw, and a later failure does not
    // replace the one already kept. The exception pointer is held by reference, so it must outlive
    // the call.
    try {
        co_return co_await std::move(task);
    } catch (...) { // kept for the caller
        if (!failure)
            failure = std::current_exception();
    }
    co_return std::nullopt;
}

// The rows of the three resources of one movement kind, in reading order. A
// resource that cannot be read is left out; the others still count.
QCoro::Task<std::vector<LocalMovementRow>> readMovementKind(
    LocalDatabase& db, const char* const (&resources)[3], std::vector<std::string> dateKeys,
    std::vector<std::string> uuidKeys, std::optional<QDate> start, std::optional<QDate> end,
    std::function<std::optional<LocalMovementRow>(const RawRow&, const Json&)> reader, std::vector<std::string> keys)
{
    std::vector<ResourceRows> kinds;
    for (const char* resource : resources)
        kinds.push_back(ResourceRows{QString::fromLatin1(resource), {}});
    // Having uuid keys means that rows claim their uuid, so the index must also return the
    // namesakes of the rows in range.
    const bool narrowed = co_await narrowByDay(db, kinds, !uuidKeys.empty(), start, end);
    if (!narrowed) {
        // Started afresh, because a lookup that failed midway may have filled some of the lists.
        kinds.clear();
        for (const char* resource : resources) {
            ResourceRows kind{QString::fromLatin1(resource), {}};
            // Tells a resource that is empty from one that could not be listed. Just the resources
            // read go on to the probe, so one failing resource does not stop the others.
            bool read = false;
            std::function<QCoro::Task<>()> list = [&db, &kind, &read]() -> QCoro::Task<> {
                kind.ids = co_await LeanMovementReader::rowIds(db, kind.resource);
                read = true;
            };
            co_await runBestEffortAsync("OPERATIONS_REPORT_MOVEMENTS_READ_FAILED", std::move(list));
            if (read)
                kinds.push_back(std::move(kind));
        }
        co_await narrowToRange(db, kinds, std::move(dateKeys), std::move(uuidKeys), start, end);
    }
    std::vector<LocalMovementRow> rows;
    for (ResourceRows& kind : kinds) {
        // Each resource has its own guard, so an error while decoding one adds none of its rows
        // and the next is still read. The rows are appended after the whole resource has been
        // read, which keeps a half-read one out.
        std::function<QCoro::Task<>()> step = [&db, &kind, &reader, &rows, &keys]() -> QCoro::Task<> {
            std::vector<LocalMovementRow> read =
                co_await readIdsSideBySide<LocalMovementRow>(db, std::move(kind.ids), reader, keys);
            // The first filled list is taken over whole, which spares moving each of its rows.
            if (rows.empty())
                rows = std::move(read);
            else
                rows.insert(rows.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
        };
        co_await runBestEffortAsync("OPERATIONS_REPORT_MOVEMENTS_READ_FAILED", std::move(step));
    }
    co_return rows;
}

} // namespace

bool OperationsReportService::_inRange(const std::string& dateText, const std::optional<QDate>& start,
                                       const std::optional<QDate>& end)
{
    // Convenient for a single date. It makes new bounds at each call, so a loop over rows should
    // make them once and use the other overload.
    return _inRange(dateText, _rangeBounds(start, end));
}

OperationsReportService::RangeBounds OperationsReportService::_rangeBounds(const std::optional<QDate>& start,
                                                                           const std::optional<QDate>& end)
{
    // For a device one hour ahead of UTC, a range of 1 March alone runs from 23:00:00 on the last
    // day of February to 22:59:59 on 1 March, in UTC.
    const auto instant = [](QDate day, QTime time) {
        const QDateTime local(day, time, Qt::LocalTime);
        return local.isValid() ? local.toUTC() : local;
    };
    RangeBounds bounds;
    // Copies of the bounds share this clock through the pointer, so the offset found for a day by
    // one reader serves the others. It is made for an open range too, since _saleRow also reads
    // dates with it.
    bounds.clock = std::make_shared<LocalDayClock>();
    if (start)
        bounds.from = instant(*start, QTime(0, 0));
    if (end)
        bounds.to = instant(*end, QTime(23, 59, 59));
    return bounds;
}

bool OperationsReportService::_inRange(const std::string& dateText, const RangeBounds& bounds)
{
    // An open range holds every date: no need to read it.
    if (dateText.empty() || (!bounds.from && !bounds.to))
        return true;
    // Bounds built by default have no clock, and the date is then parsed directly. Both ways must
    // give an instant in UTC to be comparable with the bounds.
    const std::optional<QDateTime> moment =
        bounds.clock ? bounds.clock->parseUtc(toQt(dateText)) : SyncTime::safeParseUtc(toQt(dateText));
    // An unreadable date keeps its record: showing it in every range is preferred to losing it
    // from all of them.
    if (!moment)
        return true;
    // Both comparisons are strict, so a moment equal to either bound is in range; an absent bound
    // rejects nothing.
    return !(bounds.from && *moment < *bounds.from) && !(bounds.to && *moment > *bounds.to);
}

namespace {

// What makes two report lines the same line: the uuid, else the type,
// reference, amount, quantity and day.
std::string duplicateKey(const OperationReportItem& line)
{
    if (!line.uuid.empty())
        return "uuid|" + line.uuid;
    // Fixed decimals make equal amounts equal as text: 12.5 gives "12.50". An absent amount gives
    // an empty part and so differs from an amount of 0, which gives "0.00".
    const QString amount = line.amount ? QString::number(*line.amount, 'f', 2) : QString();
    const QString quantity = line.quantity ? QString::number(*line.quantity, 'f', 4) : QString();
    // Just the day part of the date is used, so two lines without a uuid that differ only in their
    // time of day are taken as one.
    return line.type + "|" + line.reference.value_or("") + "|" + toStd(amount) + "|" + toStd(quantity) + "|" +
           toStd(toQt(line.date).left(10));
}

// A list's lines picked where they lie (the rows read, the payments made),
// then ordered, freed of duplicates and moved once each into the list. A
// year holds hundreds of thousands of these large records: every move of a
// whole list (a growing list, a sorted copy, a copy without duplicates)
// wrote them all again into fresh memory, which took longer than the rest.
class LinePicks {
public:
    explicit LinePicks(std::size_t expected) { m_lines.reserve(expected); }

    // Keeps the address, not the line. The vector holding it must neither grow nor be freed before
    // the lines are taken, which is why the payments list below is reserved beforehand.
    void add(OperationReportItem& line) { m_lines.push_back(&line); }

    // Newest date first, lines of one date in the order picked; of lines with
    // the same duplicateKey the first only. The picked lines are moved from.
    std::vector<OperationReportItem> takeSortedDistinct()
    {
        // Pointers are sorted, not the records. Dates compare as texts, which follows time as long
        // as they are written year first and in the same form. Stability matters for the next
        // step, where the first of two duplicates wins.
        std::stable_sort(m_lines.begin(), m_lines.end(),
                         [](const OperationReportItem* a, const OperationReportItem* b) { return a->date > b->date; });
        return takeDistinct();
    }

    // Of lines with the same duplicateKey the first only, in the order picked.
    std::vector<OperationReportItem> takeDistinct()
    {
        std::unordered_set<std::string> seen;
        seen.reserve(m_lines.size());
        std::vector<OperationReportItem*> kept;
        kept.reserve(m_lines.size());
        for (OperationReportItem* line : m_lines) {
            // The insert tells whether the key is new, so the test and the marking are one step.
            if (seen.insert(duplicateKey(*line)).second)
                kept.push_back(line);
        }
        std::vector<OperationReportItem> lines;
        lines.reserve(kept.size());
        // Moving happens after all keys are computed: a line moved from would have lost the fields
        // duplicateKey reads.
        for (OperationReportItem* line : kept)
            lines.push_back(std::move(*line));
        // The picked lines are spent now, so the pointers are dropped and a second take gives an
        // empty list.
        m_lines.clear();
        return lines;
    }

private:
    std::vector<OperationReportItem*> m_lines;
};

} // namespace

std::vector<OperationReportItem> OperationsReportService::_deduplicate(std::vector<OperationReportItem> lines)
{
    // The argument is this function's own copy, so moving the lines out of it leaves the caller's
    // list untouched unless the caller moved it in.
    LinePicks picks(lines.size());
    for (OperationReportItem& line : lines)
        picks.add(line);
    return picks.takeDistinct();
}

bool OperationsReportService::_isLocalDepenseOrphanMovement(const Json& payload)
{
    // Case and surrounding blanks are ignored, so " Depense " is recognised too. A movement from
    // another source is no orphan, whatever its identifier.
    const QString sourceType = toQt(textOr(payload, {"source_type", "sourceType"})).trimmed().toLower();
    if (sourceType != QLatin1String("depense"))
        return false;
    // Empty, blank and "0" all mean that no expense is named.
    const QString sourceId = toQt(textOr(payload, {"source_id", "sourceId"})).trimmed();
    return sourceId.isEmpty() || sourceId == QLatin1String("0");
}

// Tells movements that repeat a sale, payment or expense from those entered on their own. The
// assembly leaves them out of the cash list, while their amounts still count in the cash totals.
bool OperationsReportService::_isGeneratedCashMovement(const OperationReportItem& line)
{
    // A sale's own receipt ("caisse:sale:" and the sale uuid) is already listed
    // as the sale's payment; a local sale's number ("LOCAL-") names no generated
    // movement on its own.
    constexpr std::string_view kSaleReceipt = "CAISSE:SALE:";
    const std::string_view uuid = line.uuid;
    // The ASCII path compares the prefix without copying; the length test comes first because
    // std::equal reads as many characters as the prefix has. "caisse:sale:" followed by a uuid
    // matches in either case.
    const bool saleReceipt =
        isAscii(uuid) ? uuid.size() >= kSaleReceipt.size() &&
                            std::equal(kSaleReceipt.begin(), kSaleReceipt.end(), uuid.begin(),
                                       [](char wanted, char c) { return asciiUpper(c) == wanted; })
                      : QString::fromStdString(line.uuid).startsWith(QLatin1String("caisse:sale:"), Qt::CaseInsensitive);
    if (saleReceipt)
        return true;
    // Each part may stand anywhere in its field, so "Encaissement POS 12" matches by its label and
    // "fac-0042" by its reference. One matching field is enough.
    return upperHoldsAny(line.sourceType, {"FACTURE", "PAIEMENT", "DEPENSE"}) ||
           upperHoldsAny(std::string_view(line.label), {"ENCAISSEMENT POS", "DECAISSEMENT DEPENSE"}) ||
           upperHoldsAny(line.reference, {"FAC-", "TCK-", "DEP-"});
}

// Unlike the cash test, "LOCAL-" in the reference is enough here. The assembly drops such
// movements from the stock list after adding their quantities to the totals.
bool OperationsReportService::_isGeneratedStockMovement(const OperationReportItem& line)
{
    return upperHoldsAny(line.sourceType, {"FACTURE", "VENTE"}) || upperHoldsAny(std::string_view(line.label), {"STOCK VENTE"}) ||
           upperHoldsAny(line.reference, {"FAC-", "TCK-", "LOCAL-"});
}

std::vector<OperationReportItem> OperationsReportService::_paymentsFromSales(const std::vector<OperationReportItem>& sales)
{
    std::vector<OperationReportItem> payments;
    for (const OperationReportItem& sale : sales) {
        if (std::optional<OperationReportItem> payment = _paymentFromSale(sale))
            payments.push_back(std::move(*payment));
    }
    return payments;
}

// Derives the payment line from the sale, since the sale row itself tells how much was paid. The
// sale is only read, so the line must not yet have been moved from.
std::optional<OperationReportItem> OperationsReportService::_paymentFromSale(const OperationReportItem& sale)
{
    // An absent paid amount counts as 0, and 0 or less gives no line.
    if (sale.paidAmount.value_or(0.0) <= 0)
        return std::nullopt;
    OperationReportItem payment;
    // The prefix gives the payment a uuid of its own, derived from the sale's: the same sale gives
    // the same payment uuid on each run, and duplicates of it can be recognised.
    payment.uuid = "payment-" + sale.uuid;
    payment.type = OperationReportType::kPaiement;
    payment.group = "caisse";
    payment.nature = "ENTREE";
    payment.date = sale.date;
    payment.reference = sale.reference;
    payment.description = sale.description;
    payment.clientName = sale.clientName;
    payment.syncStatus = sale.syncStatus;
    payment.label = "Encaissement " + sale.reference.value_or("vente");
    // The amount is what was paid, not what the sale was worth: a sale of 100 with 40 paid gives a
    // payment of 40.
    payment.amount = sale.paidAmount;
    payment.status = "ENCAISSE";
    payment.sourceType = "sale_payment";
    return payment;
}

std::string OperationsReportService::_clientName(const Json& payload)
{
    // A nested client with a name wins over the flat name keys. A client that is not an object, or
    // has no name, falls through to them and then to the default text.
    const Json& client = firstValue(payload, {"client"});
    if (client.is_object() && !firstValue(client, {"nom"}).is_null())
        return valueText(firstValue(client, {"nom"}));
    return text(payload, {"client_nom", "client_name"}, "Client occasionnel");
}

// Reads a sale into its report line, its sold lines and the moment used for the period. A sale out
// of range is dropped at once, unlike the movements, because sales claim no uuid before the date
// test.
std::optional<LocalSaleRow> OperationsReportService::_saleRow(const RawRow& row, const Json& payload,
                                                              const RangeBounds& range)
{
    if (!isReadable(payload) || isDeleted(payload))
        return std::nullopt;
    LocalSaleRow sale;
    sale.dateText = dateTextOf(payload, {"date_facture", "created_at"}, row);
    // Tested before the line is built, which spares building the map and reading the sold lines of
    // a sale that would be dropped.
    if (!_inRange(sale.dateText, range))
        return std::nullopt;
    try {
        const Json uuid = rowKey(row, payload, {"sale_uuid", "facture_uuid"});
        const Json& numero = firstValue(payload, {"numero"});
        std::string reference;
        // The sale's number when it has one, else "LOCAL-" and the first eight characters of the
        // local id: "3f2a9c1e-77aa" gives "LOCAL-3f2a9c1e". Without a local id the whole uuid
        // follows the prefix.
        if (!numero.is_null())
            reference = valueText(numero);
        else if (row.localId)
            reference = "LOCAL-" + row.localId->substr(0, 8);
        else
            reference = "LOCAL-" + textOfValue(uuid);
        // The values are put under the keys fromJson reads, so the line goes through the same
        // conversion as any other report line. Missing amounts become 0 here, and the payload's
        // status wins over the row's sync status.
        const Json map = {
            {"uuid", textOfValue(uuid)},
            {"type", OperationReportType::kVente},
            {"group", "commercial"},
            {"nature", "ENTREE"},
            {"date", sale.dateText},
            {"reference", reference},
            {"label", "Vente " + (numero.is_null() ? std::string("locale") : valueText(numero))},
            {"description", firstValue(payload, {"observation"})},
            {"amount", orDefault(firstValue(payload, {"total", "montant_total"}), 0)},
            {"paid_amount", orDefault(firstValue(payload, {"montant_paye", "paid_amount"}), 0)},
            {"due_amount", orDefault(firstValue(payload, {"reste_a_payer", "due_amount"}), 0)},
            {"status", orDefault(payloadOrRow(payload, {"statut"}, row.syncStatus), "LOCAL")},
            {"client_name", _clientName(payload)},
            {"sync_status", rowOrPayload(row.syncStatus, payload, "sync_status")},
            {"source_type", "sale"}};
        sale.line = OperationReportItem::fromJson(map);
        // A cancelled sale is returned, not dropped, because the summary counts cancelled sales
        // separately.
        sale.cancelled = Facture::isCancelledPayload(payload);
        // Taken from the converted line, so the identifier used to count each sale once equals the
        // uuid used to find duplicate lines.
        sale.saleId = sale.line.uuid;
        // Stays empty when the date cannot be read. The sale then still counts in the totals but
        // cannot set the start of an open period.
        sale.moment = range.clock ? range.clock->parseUtc(toQt(sale.dateText)) : SyncTime::safeParseUtc(toQt(sale.dateText));
        sale.soldLines = soldLines(payload);
    } catch (const std::exception&) { // an unreadable row stays out of the report
        return std::nullopt;
    }
    return sale;
}

// Reads an expense of any status; the assembly keeps the validated ones. An expense out of range
// is dropped before its line is built.
std::optional<OperationReportItem> OperationsReportService::_depenseLine(const RawRow& row, const Json& payload,
                                                                         const RangeBounds& range)
{
    if (!isReadable(payload) || isDeleted(payload))
        return std::nullopt;
    const std::string date = dateTextOf(payload, {"date_depense", "created_at"}, row);
    if (!_inRange(date, range))
        return std::nullopt;
    try {
        const Json& reference = firstValue(payload, {"reference"});
        const Json& motif = firstValue(payload, {"motif"});
        // The motive serves as both label and description. Without one the label falls back on the
        // reference, as in "Depense DEP-7", and the description stays null.
        const Json map = {
            {"uuid", textOfValue(rowKey(row, payload, {"depense_uuid"}))},
            {"type", OperationReportType::kDepense},
            {"group", "commercial"},
            {"nature", "SORTIE"},
            {"date", date},
            {"reference", reference},
            {"label", motif.is_null() ? Json("Depense " + textOfValue(reference)) : motif},
            {"description", motif},
            {"amount", orDefault(firstValue(payload, {"montant"}), 0)},
            {"status", orDefault(payloadOrRow(payload, {"statut"}, row.syncStatus), "LOCAL")},
            {"category_name", firstValue(payload, {"categorie_nom"})},
            {"caisse_name", firstValue(payload, {"caisse_nom"})},
            {"beneficiary", firstValue(payload, {"beneficiaire"})},
            {"sync_status", rowOrPayload(row.syncStatus, payload, "sync_status")},
            {"source_type", "depense"}};
        return OperationReportItem::fromJson(map);
    } catch (const std::exception&) { // an unreadable row stays out of the report
        return std::nullopt;
    }
}

// A movement out of range is returned with its flag false, not dropped, so that it can still claim
// its uuid in claimedInRange. Deleted rows and orphans are dropped here and so claim nothing.
std::optional<LocalMovementRow> OperationsReportService::_cashMovementRow(const RawRow& row, const Json& payload,
                                                                          const RangeBounds& range)
{
    if (!isReadable(payload) || isDeleted(payload) || _isLocalDepenseOrphanMovement(payload))
        return std::nullopt;
    try {
        const QString type = upper(textOr(payload, {"type"}));
        // These three types take money out; any other type, an unknown or missing one included,
        // counts as money in. The nature chosen here goes into the line, and the assembly asks the
        // line's isSortie for the side to add to.
        const bool sortie = type == QLatin1String("SORTIE") || type == QLatin1String("DECAISSEMENT_DEPENSE") ||
                            type == QLatin1String("FERMETURE");
        const std::string date = dateTextOf(payload, {"date_mouvement", "created_at"}, row);
        // Read once and used twice: as the sync status as it is, and as the line's status with
        // "LOCAL" in place of null.
        const Json status = rowOrPayload(row.syncStatus, payload, "sync_status");
        const Json map = {
            {"uuid", textOfValue(rowKey(row, payload, {"mouvement_uuid"}))},
            {"type", OperationReportType::kMouvementCaisse},
            {"group", "caisse"},
            {"nature", sortie ? "SORTIE" : "ENTREE"},
            {"date", date},
            {"reference", firstValue(payload, {"reference"})},
            {"label", orDefault(firstValue(payload, {"libelle", "motif"}), typeLabel(payload))},
            {"description", firstValue(payload, {"observation", "motif"})},
            {"amount", orDefault(firstValue(payload, {"montant"}), 0)},
            {"status", orDefault(status, "LOCAL")},
            {"caisse_name", firstValue(payload, {"caisse_nom"})},
            {"sync_status", status},
            {"source_type", orDefault(firstValue(payload, {"source_type"}), "cash_movement")},
            {"source_id", firstValue(payload, {"source_id"})}};
        return LocalMovementRow{OperationReportItem::fromJson(map), _inRange(date, range), false, std::nullopt};
    } catch (const std::exception&) { // an unreadable row stays out of the report
        return std::nullopt;
    }
}

// Like the cash reader, returns rows out of range with a flag, so that uuids are claimed in
// reading order. For an adjustment it also works out the change of level.
std::optional<LocalMovementRow> OperationsReportService::_stockMovementRow(const RawRow& row, const Json& payload,
                                                                           const RangeBounds& range)
{
    if (!isReadable(payload) || isDeleted(payload))
        return std::nullopt;
    try {
        const std::string rawType = textOr(payload, {"type"});
        const QString type = upper(rawType);
        const std::string date = dateTextOf(payload, {"date_mouvement", "movement_date", "created_at"}, row);
        // The flat name is preferred; the nested product's name is looked up just when the flat
        // one is null.
        Json productName = firstValue(payload, {"produit_nom"});
        if (const Json& produit = firstValue(payload, {"produit"}); productName.is_null() && produit.is_object())
            productName = firstValue(produit, {"nom"});
        const Json map = {
            {"uuid", textOfValue(rowKey(row, payload, {"mouvement_uuid", "stock_movement_uuid"}))},
            {"type", OperationReportType::kMouvementStock},
            {"group", "stock"},
            {"nature", type == QLatin1String("SORTIE") || type == QLatin1String("VENTE") ? "SORTIE" : "ENTREE"},
            {"date", date},
            {"reference", firstValue(payload, {"reference"})},
            {"label", typeLabel(payload)},
            {"description", firstValue(payload, {"motif"})},
            {"quantity", orDefault(firstValue(payload, {"quantite"}), 0)},
            {"product_name", productName},
            {"sync_status", rowOrPayload(row.syncStatus, payload, "sync_status")},
            {"source_type", orDefault(firstValue(payload, {"source_type"}), "stock_movement")}};
        LocalMovementRow movement{OperationReportItem::fromJson(map), _inRange(date, range), false, std::nullopt};
        // An adjustment stores the new level, not a quantity moved: its effect is the change of level.
        if (!rawType.empty() && normalizeStockMovementImpactType(rawType) == "AJUSTEMENT") {
            movement.adjustment = true;
            // A level of 12 before and 9 after gives a change of -3, which the assembly adds to
            // the stock going out as 3.
            const std::optional<double> before = toDoubleNullable(firstValue(payload, {"stock_avant", "stockAvant"}));
            const std::optional<double> after = toDoubleNullable(firstValue(payload, {"stock_apres", "stockApres"}));
            // With either level missing the change is left unset and later counts as 0; using the
            // stored quantity instead would count a whole level as a movement.
            if (before && after)
                movement.adjustmentDelta = *after - *before;
        }
        return movement;
    } catch (const std::exception&) { // an unreadable row stays out of the report
        return std::nullopt;
    }
}

// Takes the inputs by value because their lines are moved into the lists. The order of steps
// matters: totals and payments are read from the lines first, the lists take the lines afterwards,
// and the emptied rows are released at the end.
OperationsReport OperationsReportService::_assembleLocalReport(LocalReportInputs inputs)
{
    // Each line is picked where it lies and moved once into its list; the
    // totals are added up on the way, in reading order. The stock list, the
    // longest, is made meanwhile on another thread.
    struct StockPart {
        std::vector<OperationReportItem> lines;
        // Freed with the other rows once the report is made.
        std::vector<LocalMovementRow> rows;
        double in = 0;
        double out = 0;
    };
    // The stock rows are moved into the worker, so the two threads share no data and need no lock.
    // The rows come back in the result.
    QFuture<StockPart> stockPart = QtConcurrent::run([rows = std::move(inputs.stockMovements)]() mutable {
        StockPart part;
        const std::vector<LocalMovementRow*> claimed = claimedInRange(rows);
        LinePicks picks(claimed.size());
        // Quantities are added before the generated movements are filtered out. The totals
        // therefore cover all the stock moved, while the list shows what sales do not already
        // show.
        for (LocalMovementRow* row : claimed) {
            const double quantity = row->line.quantity.value_or(0.0);
            // The stored quantity of an adjustment is ignored in favour of its change of level. A
            // change of 0 adds nothing to either side.
            if (row->adjustment) {
                const double delta = row->adjustmentDelta.value_or(0.0);
                (delta > 0 ? part.in : part.out) += std::fabs(delta);
            } else {
                (row->line.isSortie() ? part.out : part.in) += quantity;
            }
            if (!_isGeneratedStockMovement(row->line))
                picks.add(row->line);
        }
        // The rows are given back after this call, once the picks no longer point into them.
        part.lines = picks.takeSortedDistinct();
        part.rows = std::move(rows);
        return part;
    });

    OperationsReportSummary s;
    double salesTotal = 0;
    double paid = 0;
    double due = 0;
    std::int64_t keptSales = 0;
    LinePicks commercialPicks(inputs.sales.size() + inputs.depenses.size());
    // Reserved whole: the picks point into it.
    std::vector<OperationReportItem> payments;
    payments.reserve(inputs.sales.size());
    // Cancelled sales are counted and then skipped, so they reach no total, no payment and no
    // list.
    for (LocalSaleRow& sale : inputs.sales) {
        if (sale.cancelled) {
            ++s.cancelledSalesCount;
            continue;
        }
        ++keptSales;
        salesTotal += sale.line.amount.value_or(0.0);
        paid += sale.line.paidAmount.value_or(0.0);
        due += sale.line.dueAmount.value_or(0.0);
        // Made while the sale's line is still whole; taking the commercial list below moves its
        // texts away.
        if (std::optional<OperationReportItem> payment = _paymentFromSale(sale.line))
            payments.push_back(std::move(*payment));
        commercialPicks.add(sale.line);
    }
    double expensesTotal = 0;
    std::int64_t validated = 0;
    for (OperationReportItem& depense : inputs.depenses) {
        // An expense counts, in the totals and in the list, with the status VALIDEE alone,
        // whatever its case.
        if (upper(depense.status) != QLatin1String("VALIDEE"))
            continue;
        ++validated;
        expensesTotal += depense.amount.value_or(0.0);
        commercialPicks.add(depense);
    }
    // From here on the picked lines in the inputs are spent: anything still needed from a sale or
    // an expense has to be read above.
    std::vector<OperationReportItem> commercial = commercialPicks.takeSortedDistinct();

    // The number of payments is taken before they are mixed with the cash movements, where they
    // could no longer be told apart by size.
    const std::int64_t paymentsCount = static_cast<std::int64_t>(payments.size());
    const std::vector<LocalMovementRow*> claimedCash = claimedInRange(inputs.cashMovements);
    LinePicks cashPicks(payments.size() + claimedCash.size());
    for (OperationReportItem& payment : payments)
        cashPicks.add(payment);
    // The totals take in every claimed movement in range, generated ones included, since these
    // record money that really passed through the cash desk. The list omits them, as the payments
    // and expenses already show them.
    for (LocalMovementRow* row : claimedCash) {
        (row->line.isSortie() ? s.cashOutTotal : s.cashInTotal) += row->line.amount.value_or(0.0);
        if (!_isGeneratedCashMovement(row->line))
            cashPicks.add(row->line);
    }
    std::vector<OperationReportItem> cashList = cashPicks.takeSortedDistinct();

    // Waits for the stock worker, placed after all the work of this thread so that the two overlap
    // as much as possible. Blocking is acceptable because the assembly itself runs on a worker.
    StockPart stock = stockPart.takeResult();
    std::vector<OperationReportItem> stockList = std::move(stock.lines);
    s.stockInQuantity = stock.in;
    s.stockOutQuantity = stock.out;

    const LocalProductAnalysisResult& analysis = inputs.analysis;
    // Uses the quantities of the sales period and the purchase price held by the product metric,
    // so a price changed since the sale changes the cost. A product without a purchase price adds
    // 0.
    double costOfGoods = 0;
    for (const ProductPerformanceItem& item : analysis.analysis.salesByProduct)
        costOfGoods += item.quantitySold * item.purchasePrice;
    // With sales of 200, goods that cost 120 and expenses of 30, the gross margin is 80, or 40
    // percent, and the net result is 50, or 25 percent.
    const double net = salesTotal - costOfGoods - expensesTotal;

    // This and the two list counts below are taken after deduplication, so they agree with the
    // number of lines shown.
    s.operationsCount = static_cast<std::int64_t>(commercial.size());
    s.salesCount = keptSales;
    s.paymentsCount = paymentsCount;
    s.expensesCount = validated;
    s.cashMovementsCount = static_cast<std::int64_t>(cashList.size());
    s.stockMovementsCount = static_cast<std::int64_t>(stockList.size());
    s.salesTotal = salesTotal;
    s.paymentsTotal = paid;
    s.collectedTotal = paid;
    s.receivablesTotal = due;
    s.expensesTotal = expensesTotal;
    s.operatingExpensesTotal = expensesTotal;
    s.commercialNetTotal = salesTotal - expensesTotal;
    // The device reads no purchases or investments, so 0 stands here, and the explanation set
    // below tells the user that they are still to come.
    s.purchasesInvestmentTotal = 0;
    s.costOfGoodsSoldTotal = costOfGoods;
    s.grossMarginTotal = salesTotal - costOfGoods;
    // Without sales the rates are set to 0, which avoids a division by zero.
    s.grossMarginRate = salesTotal > 0 ? (salesTotal - costOfGoods) / salesTotal * 100 : 0.0;
    s.netResultTotal = net;
    s.netMarginRate = salesTotal > 0 ? net / salesTotal * 100 : 0.0;
    s.cashAfterInvestmentTotal = paid - expensesTotal;
    s.collectionGapTotal = salesTotal - paid;
    s.remainingStockValue = analysis.stockPurchaseValue;
    // The three outcomes meet at half a cent: a net of 0.004 is a break-even, 0.01 a profit and
    // -0.01 a loss. The unrounded net stays in the summary.
    const double comparedNet = roundedForComparison(net);
    if (comparedNet > kBreakEvenMargin)
        s.resultStatus = ReportResultStatus::kBenefice;
    else if (comparedNet >= -kBreakEvenMargin)
        s.resultStatus = ReportResultStatus::kEquilibre;
    else
        s.resultStatus = ReportResultStatus::kPerte;
    s.resultLabel = ReportResultStatus::labelOf(s.resultStatus);
    // Marks the figures as an estimate, in keeping with the explanation text, since purchases are
    // not included.
    s.financeDataComplete = false;
    s.financeExplanation = kFinanceExplanation;
    s.averageTicket = keptSales == 0 ? 0.0 : salesTotal / static_cast<double>(keptSales);
    s.cashNetTotal = s.cashInTotal - s.cashOutTotal;
    s.pendingLocalCount = inputs.pendingCount;
    // Assigns just the part of the summary that holds the product totals. The cast keeps the other
    // fields set above, and this has to come before the summary is moved into the report.
    static_cast<ReportProductTotals&>(s) = analysis;

    OperationsReport report;
    report.reportVersion = 4;
    report.summary = std::move(s);
    report.commercialOperations = std::move(commercial);
    report.cashOperations = std::move(cashList);
    report.stockOperations = std::move(stockList);
    // Copied, because the analysis is a reference into the inputs, which are given away a few
    // lines below; it must not be used after that.
    report.productAnalysis = analysis.analysis;
    report.generatedAt = inputs.generatedAt;
    report.source = "local";
    // The spent stock rows rejoin the inputs so that all the large lists are released together.
    inputs.stockMovements = std::move(stock.rows);
    releaseAside(std::move(inputs));
    return report;
}

QCoro::Task<qint64> OperationsReportService::_pendingCount()
{
    // Stays at what was added so far when the count fails; a failure before the first figure gives
    // 0, and the report is still made.
    qint64 total = 0;
    // The pending counts the file's triggers keep beside the rows: the same
    // count as one over the rows, without a pass over a year's statuses.
    std::function<QCoro::Task<>()> count = [&total]() -> QCoro::Task<> {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        std::vector<std::string> resources(std::begin(kPendingResources), std::end(kPendingResources));
        const std::vector<Json> figures = co_await TrcResourceStats::read(db, std::move(resources));
        // A figure without the expected entry makes at() throw, which ends the count through the
        // guard below rather than reaching the report.
        for (const Json& figure : figures)
            total += figure.at("p").get<qint64>();
    };
    co_await runBestEffortAsync("OPERATIONS_REPORT_PENDING_COUNT_FAILED", std::move(count));
    co_return total;
}

// Reading and assembly are two stages: the first awaits the database and the workers, the second
// is pure and runs as one job on a worker. A failure of either one reaches the caller.
QCoro::Task<OperationsReport> OperationsReportService::fetchLocalReport(std::optional<QDate> start,
                                                                        std::optional<QDate> end)
{
    LocalReportInputs inputs = co_await _readLocalInputs(start, end);
    // The rows are moved in by the call itself: given to QtConcurrent as an
    // argument, a year of them was copied (seconds) before the assembly began.
    QFuture<OperationsReport> assembling =
        QtConcurrent::run([inputs = std::move(inputs)]() mutable { return _assembleLocalReport(std::move(inputs)); });
    co_return co_await takeFutureResult(std::move(assembling));
}

QCoro::Task<OperationsReportService::LocalReportInputs> OperationsReportService::_readLocalInputs(
    std::optional<QDate> start, std::optional<QDate> end, bool wholePayloads)
{
    // The database object is shared by all the reads started below; each of them takes it by
    // reference.
    LocalDatabase& db = LocalDatabase::instance();
    LocalReportInputs inputs;

    // The kinds are read side by side: the database reads one while the rows
    // of another are decoded. Every read ends before a failure goes further.
    // Only the cash movements and the pending count wait for the orphan pass,
    // the one writer here.
    // Asked first: an unchanged stock is copied from the cache meanwhile.
    QCoro::Task<StockData> catalogue = _catalogueSnapshot();
    // Turns the request for whole payloads into the empty key list that readIdsSideBySide
    // understands.
    const auto keysOf = [wholePayloads](const std::vector<std::string>& keys) {
        return wholePayloads ? std::vector<std::string>() : keys;
    };
    // A QCoro task begins at its call and runs up to its first wait, so this line already starts
    // the read; the await further down merely collects the result.
    QCoro::Task<std::vector<LocalSaleRow>> sales = readSales(db, start, end, keysOf(kSaleKeys));
    // The readers capture these bounds by value and so share one clock, while the sales make their
    // own bounds in readSales.
    const RangeBounds range = _rangeBounds(start, end);
    std::function<std::optional<OperationReportItem>(const RawRow&, const Json&)> readDepense =
        [range](const RawRow& row, const Json& payload) { return _depenseLine(row, payload, range); };
    QCoro::Task<std::vector<OperationReportItem>> depenses = readDepenses(db, start, end, std::move(readDepense), keysOf(kDepenseKeys));

    using MovementReader = std::function<std::optional<LocalMovementRow>(const RawRow&, const Json&)>;
    const MovementReader readCash = [range](const RawRow& row, const Json& payload) {
        return _cashMovementRow(row, payload, range);
    };
    const MovementReader readStock = [range](const RawRow& row, const Json& payload) {
        return _stockMovementRow(row, payload, range);
    };
    // The same keys in the same order as in _stockMovementRow, so that the probe judges a row by
    // the date and uuid the reader will use.
    std::vector<std::string> stockDateKeys{"date_mouvement", "movement_date", "created_at"};
    std::vector<std::string> stockUuidKeys{"mouvement_uuid", "stock_movement_uuid"};
    QCoro::Task<std::vector<LocalMovementRow>> stock = readMovementKind(
        db, kStockResources, std::move(stockDateKeys), std::move(stockUuidKeys), start, end, readStock, keysOf(kStockKeys));

    std::exception_ptr failure;
    // Has to end before the cash rows are read, otherwise the read could still see orphans that
    // this pass is about to deal with.
    QCoro::Task<int> quarantine = CaisseRepository::instance().quarantineLocalDepenseOrphanCashMovements();
    // A failure here is kept like that of any other step and is thrown again below, after the
    // reads have ended.
    co_await settled(std::move(quarantine), failure);
    std::vector<std::string> cashDateKeys{"date_mouvement", "created_at"};
    std::vector<std::string> cashUuidKeys{"mouvement_uuid"};
    QCoro::Task<std::vector<LocalMovementRow>> cash = readMovementKind(
        db, kCashResources, std::move(cashDateKeys), std::move(cashUuidKeys), start, end, readCash, keysOf(kCashKeys));
    QCoro::Task<qint64> pending = _pendingCount();

    // The order of these awaits does not slow the reads, which are already running. It does decide
    // which failure the caller sees: the first one awaited, not the first one that happened.
    std::optional<std::vector<LocalSaleRow>> saleRows = co_await settled(std::move(sales), failure);
    if (saleRows)
        inputs.sales = std::move(*saleRows);
    // Never fails: a stock that cannot be had leaves the catalogue empty.
    StockData catalogueData = co_await std::move(catalogue);
    // The analysis needs the sales and the catalogue only: it is made while
    // the movements are still read. It reads inputs.sales, so it is awaited
    // before anything leaves, a failure too.
    QCoro::Task<LocalProductAnalysisResult> analysing =
        _productAnalysisFromLocal(start, end, inputs.sales, std::move(catalogueData));
    // These reads were started earlier and hold references to data of this coroutine or of the
    // database, so each is awaited even when a failure is already known.
    std::optional<std::vector<OperationReportItem>> depenseLines = co_await settled(std::move(depenses), failure);
    std::optional<std::vector<LocalMovementRow>> cashRows = co_await settled(std::move(cash), failure);
    std::optional<std::vector<LocalMovementRow>> stockRows = co_await settled(std::move(stock), failure);
    std::optional<qint64> pendingCount = co_await settled(std::move(pending), failure);
    std::optional<LocalProductAnalysisResult> analysis = co_await settled(std::move(analysing), failure);
    // Thrown after the last await, when nothing started here can still be reading inputs.sales.
    if (failure)
        std::rethrow_exception(failure);
    // The optionals can be opened without a test: an empty one means that its task failed, and the
    // line above has then already left.
    inputs.depenses = std::move(*depenseLines);
    inputs.cashMovements = std::move(*cashRows);
    inputs.stockMovements = std::move(*stockRows);
    inputs.pendingCount = *pendingCount;
    inputs.analysis = std::move(*analysis);
    // Stamped once the rows are read, so the time shown is not earlier than the data of the
    // report.
    inputs.generatedAt = toStd(SyncTime::nowLocalIso());
    co_return inputs;
}
