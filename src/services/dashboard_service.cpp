/*
 * Builds the dashboard's figures from the local records and remembers the result in two places.
 * fetchDashboard first looks for a snapshot under a fingerprint of the record statistics and the
 * local day; on a miss it merges, in this order, the cached figures, the freshly computed ones,
 * the unsynced counts and the cash balance, so a later source overrides an earlier one. The
 * helpers at the top read rows, reduce them to small facts and feed those to one
 * DashboardLocalFigures object, sales first, then products, then stock movements. Sales go through
 * the day index when that is sure to be enough, otherwise every row is read.
 */
#include "services/dashboard_service.h"

#include "core/cache/trc_resource_stats.h"
#include "core/cache/trc_stable_snapshot_store.h"
#include "core/db/entity_store.h"
#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/db/record_day_index.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/utils/clock.h"
#include "core/utils/product_id_utils.h"
#include "core/values/record_error.h"
#include "repositories/caisse_repository.h"
#include "repositories/sale_dashboard_figures.h"
#include "services/dashboard_local_figures.h"
#include "services/dashboard_page_decoding.h"
#include "services/dashboard_stock_ledger.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <exception>
#include <functional>
#include <set>
#include <utility>

// The resources whose changes make a stored snapshot stale. _fingerprint gives this same list to
// the kept statistics and to its counted fallback, so both cover the same records.
const QStringList DashboardService::kFingerprintResources = {
    QStringLiteral("sales"),           QStringLiteral("depenses"), QStringLiteral("caisse_movements"),
    QStringLiteral("cash_movements"),  QStringLiteral("stock_movements"), QStringLiteral("products"),
    QStringLiteral("produits"),        QStringLiteral("paiements"), QStringLiteral("payments")};

namespace {

using Figures = DashboardLocalFigures;

// The six pending keys and the resource each counts, in the figures' order.
constexpr std::array<std::pair<const char*, const char*>, 6> kPendingKeys = {{
    {"pending_local_sales", "sales"},
    {"pending_local_products", "products"},
    {"pending_local_stock_movements", "stock_movements"},
    {"pending_local_caisse_movements", "caisse_movements"},
    {"pending_local_depenses", "depenses"},
    {"pending_local_depense_categories", "depense_categories"},
}};

// Plain substring search, case-sensitive, so callers pass text already in lower case. Short words
// match inside longer ones: "ca" is found in "caisse".
bool containsAny(const std::string& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// Five exact names, or anything that begins with "pending_local": rfind with position 0 can only
// match at the start, so the word further inside a key does not count.
bool isCountKey(const std::string& key)
{
    static const std::array<std::string, 5> counts = {"vente_du_jour", "nombre_ventes_du_jour", "ventes_30_jours",
                                                      "stock_faible_count", "stock_inventaire"};
    return std::find(counts.begin(), counts.end(), key) != counts.end() || key.rfind("pending_local", 0) == 0;
}

// Exact names only. The total stock quantity is listed here rather than with the counts, so its
// decimals survive to two places instead of being cut to a whole number.
bool isAmountKey(const std::string& key)
{
    static const std::array<std::string, 5> amounts = {"chiffre_affaire_du_jour", "chiffre_affaire_30_jours",
                                                       "solde_caisses", "caisse_solde_theorique",
                                                       "stock_quantite_totale"};
    return std::find(amounts.begin(), amounts.end(), key) != amounts.end();
}

bool readable(const LeanMovementReader::RawRow& row, const Json& payload)
{
    return Figures::readablePayload(row.payloadText, payload);
}

// Turns one stored row and its decoded payload into the facts the figures need; an empty result
// leaves the row out.
template <typename T>
using RowReducer = std::function<std::optional<T>(const LeanMovementReader::RawRow&, const Json&)>;

// Shared by the windowed reading and the full one, so both accept and reduce a sale by the same
// rules. The function captures nothing, which lets background threads use it without sharing
// state.
RowReducer<Figures::SaleFacts> saleReducer()
{
    return [](const LeanMovementReader::RawRow& row, const Json& payload) -> std::optional<Figures::SaleFacts> {
        if (!readable(row, payload))
            return std::nullopt;
        return Figures::saleFacts(payload, row.createdAt);
    };
}

// Sales dated by their payload's "date" alone: the day index reads another
// date for them (a "date_facture", else a creation time), so they are found
// through an index of their own, made on the open file before its first read.
const std::string kPlainDateIndexName = "idx_local_entities_sale_plain_date";
// The CASE tests json_valid first because json_extract raises an error on malformed JSON; such a
// payload gives 0 and is simply not selected. A "date_facture" holding a JSON null reads as SQL
// NULL, so that sale still qualifies when it has a "date".
constexpr const char* kPlainDateSale =
    "resource = 'sales' AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.date_facture') IS NULL "
    "AND json_extract(payload, '$.date') IS NOT NULL ELSE 0 END";

// Connections on which the index has already been ensured, so that the CREATE INDEX statement is
// sent once for each rather than at every refresh.
std::set<quint64>& plainDateIndexedConnections()
{
    static std::set<quint64> ids;
    return ids;
}

QCoro::Task<std::vector<std::int64_t>> plainDateSaleIds(LocalDatabase& db)
{
    const DbExecutor executor = co_await db.databaseSafely();
    if (!plainDateIndexedConnections().contains(executor.connectionId())) {
        co_await executor.execute(QString::fromStdString("CREATE INDEX IF NOT EXISTS " + kPlainDateIndexName +
                                                         " ON local_entities(resource, created_at) WHERE " +
                                                         kPlainDateSale));
        // Noted only after the statement has succeeded; if it throws, the next call tries again.
        plainDateIndexedConnections().insert(executor.connectionId());
    }
    // SQLite uses a partial index only when the query's condition implies the index's own, hence
    // the same kPlainDateSale text in both. INDEXED BY turns a mismatch into an error instead of a
    // silent scan of the table.
    const std::vector<Json> rows = co_await executor.query(QString::fromStdString(
        "SELECT rowid AS id FROM local_entities INDEXED BY " + kPlainDateIndexName + " WHERE " + kPlainDateSale));
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const Json& row : rows)
        ids.push_back(row.at("id").get<std::int64_t>());
    co_return ids;
}

// Adds the sales that can count in the window or stand among the recent rows:
// those whose day may fall on or after `firstDay`, those of no known day and
// the plain-dated ones, in reading order. False, with nothing added that
// matters, when the file has no day index or a row before the window could
// still be among the recent ones (fewer recent rows than kept, or the last of
// them dated before every row left out).
QCoro::Task<bool> addWindowSales(LocalDatabase& db, Figures& figures, QDate firstDay)
{
    const bool indexed = co_await RecordDayIndex::available(db);
    if (!indexed)
        co_return false;
    std::vector<std::int64_t> ids =
        co_await RecordDayIndex::rowIdsAround(db, QStringLiteral("sales"), firstDay, std::nullopt);
    const std::vector<std::int64_t> plain = co_await plainDateSaleIds(db);
    // Ids appended at the end break the reading order, so the joined list is sorted again before
    // it is cut into pages. Without plain-dated sales the list is used as it came.
    if (!plain.empty()) {
        ids.insert(ids.end(), plain.begin(), plain.end());
        ids = co_await RecordDayIndex::inReadingOrder(db, std::move(ids));
    }
    // Pages decoded on background threads while the next ones are read.
    const bool demo = EntityStore::_isDemoWorkspaceActive();
    DashboardPageDecoding<Figures::SaleFacts> decoding([demo](std::vector<LeanMovementReader::RawRow> page) {
        // Each page makes its own reducer inside the background task, so no function object is
        // shared between threads. The demo flag was likewise read once beforehand and copied in,
        // which keeps one answer for the whole reading.
        const RowReducer<Figures::SaleFacts> reduce = saleReducer();
        std::vector<Figures::SaleFacts> facts;
        facts.reserve(page.size());
        for (const LeanMovementReader::RawRow& row : page) {
            if (const std::optional<Json> payload = LeanMovementReader::visiblePayload(row, demo)) {
                if (std::optional<Figures::SaleFacts> sale = reduce(row, *payload))
                    facts.push_back(std::move(*sale));
            }
        }
        return facts;
    });
    // Slices of at most kPageSize ids, the last one shorter. With a page size of 100, 250 ids
    // would give 0 to 100, 100 to 200 and 200 to 250, the end being excluded; an empty list reads
    // nothing.
    for (std::size_t first = 0; first < ids.size(); first += LeanMovementReader::kPageSize) {
        const std::size_t end = std::min(ids.size(), first + LeanMovementReader::kPageSize);
        std::vector<std::int64_t> pageIds(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                          ids.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<LeanMovementReader::RawRow> page = co_await LeanMovementReader::rawRows(db, std::move(pageIds));
        co_await decoding.add(std::move(page));
    }
    // The pages come back in the order they were added even when a later one was decoded sooner,
    // so the sales are still in reading order here.
    const std::vector<Figures::SaleFacts> sales = co_await decoding.finish();
    // A month of sales is added there too.
    QFuture<void> adding = QtConcurrent::run([&figures, &sales] {
        for (const Figures::SaleFacts& facts : sales)
            figures.addSale(facts);
    });
    // The background task holds references to `figures` and `sales`, so it must end before this
    // coroutine goes on to read the one and destroy the other.
    co_await adding;
    // A row left out is dated by its text before this day.
    const QDate firstLeftOut = firstDay.addDays(-RecordDayIndex::kMarginDays);
    // The ISO form puts year, month and day in that order, so comparing such texts gives the order
    // of the days. When the answer is false the sales are already in `figures`, and the caller has
    // to drop that object rather than add to it.
    co_return figures.recentRowsNotBefore(firstLeftOut.toString(Qt::ISODate).toStdString());
}

// Products have no window: all of them are read, whichever way the sales were found. The row's own
// uuid goes to the facts beside the payload.
QCoro::Task<> addProducts(LocalDatabase& db, Figures& figures)
{
    RowReducer<Figures::ProductFacts> product = [](const LeanMovementReader::RawRow& row,
                                                   const Json& payload) -> std::optional<Figures::ProductFacts> {
        if (!readable(row, payload))
            return std::nullopt;
        return Figures::productFacts(payload, row.entityUuid);
    };
    const std::vector<Figures::ProductFacts> products =
        co_await LeanMovementReader::readRows<Figures::ProductFacts>(db, QStringLiteral("products"), std::move(product));
    for (const Figures::ProductFacts& facts : products)
        figures.addProduct(facts);
}

// Every movement read again, as a file without the day index is read.
QCoro::Task<> addEveryMovement(LocalDatabase& db, Figures& figures)
{
    // Needs neither the day index nor the stock ledger, which makes it usable when either cannot
    // serve. Movements are added in the order readRows returns them.
    RowReducer<Figures::MovementFacts> movement = [](const LeanMovementReader::RawRow& row,
                                                     const Json& payload) -> std::optional<Figures::MovementFacts> {
        if (!readable(row, payload))
            return std::nullopt;
        return Figures::movementFacts(payload);
    };
    const std::vector<Figures::MovementFacts> movements = co_await LeanMovementReader::readRows<Figures::MovementFacts>(
        db, QStringLiteral("stock_movements"), std::move(movement));
    for (const Figures::MovementFacts& facts : movements)
        figures.addMovement(facts);
}

} // namespace

// The day is taken in local time because the figures' "today" is local too: 23:30 UTC already
// belongs to the next day one hour further east.
QString DashboardService::_withLocalDay(const QString& fingerprint)
{
    return fingerprint + QLatin1Char('|') + Clock::instance().now().toLocalTime().date().toString(Qt::ISODate);
}

QCoro::Task<std::optional<Dashboard>> DashboardService::fetchDashboard()
{
    try {
        TrcStableSnapshotStore& snapshots = TrcStableSnapshotStore::instance();
        // Taken before any record is read. If a record changes during the computation, the result
        // is filed under the older fingerprint, and the next call, seeing other statistics,
        // computes again.
        const QString fingerprint = co_await _fingerprint();
        if (const std::optional<Json> stored = co_await snapshots.readJson(fingerprint, kSnapshotKey))
            co_return Dashboard::fromJson(*stored);

        const Json cache = _readCache();
        const Json local = co_await _localFigures();

        // The cached figures are only a base. With a cached "vente_du_jour" of 4 and a local one
        // of 6 the result is 6, while a key the steps below do not produce keeps its cached value.
        Json kpis = cache.is_object() ? _extractKpisFromParsed(cache) : Json::object();
        for (const auto& [key, value] : local.at("kpis").items())
            kpis[key] = value;
        const Json pending = co_await _pendingCounts();
        for (const auto& [key, value] : pending.items())
            kpis[key] = value;
        // Recomputed from the registers every time, never added to a cached figure.
        const double balance = Figures::roundTwo(co_await _cashBalance());
        kpis["solde_caisses"] = balance;
        kpis["caisse_solde_theorique"] = balance;

        // This shape, "kpis" inside "data", is the first one _extractKpisFromParsed looks for when
        // the cache is read back. The types are settled before storing, so the cache, the snapshot
        // and the returned dashboard share the same values.
        const Json envelope = {{"data", {{"kpis", _sanitizeKpiTypes(kpis)}, {"lowStocks", local.at("lowStocks")}}}};
        runBestEffort("DASHBOARD_CACHE_WRITE_FAILED", [&envelope] {
            PreferencesStore::instance().setString(kCacheKey, QString::fromStdString(envelope.dump()));
        });
        co_await snapshots.writeJson(fingerprint, kSnapshotKey, envelope, false, QStringLiteral("local"));
        co_return Dashboard::fromJson(envelope);
    } catch (const std::exception& error) {
        logSwallowedFailure("DASHBOARD_FETCH_FAILED", error.what());
    } catch (...) {
        logSwallowedFailure("DASHBOARD_FETCH_FAILED", "unknown error");
    }
    // Reached only after one of the handlers above has logged the failure; both successful paths
    // return earlier.
    co_return std::nullopt;
}

// Gives a null Json when the preference is absent, cannot be parsed or is not an object. The
// caller tests is_object() and then starts from an empty set of figures.
Json DashboardService::_readCache()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(kCacheKey);
    if (!text)
        return Json();
    Json parsed = parseJsonLenient(text->toStdString());
    return parsed.is_discarded() || !parsed.is_object() ? Json() : parsed;
}

QCoro::Task<QString> DashboardService::_fingerprint()
{
    std::vector<std::string> resources;
    for (const QString& resource : kFingerprintResources)
        resources.push_back(resource.toStdString());
    QStringList entries;
    // A coroutine cannot co_await inside a catch handler, so the handler only clears this flag and
    // the fallback is awaited after it.
    bool kept = true;
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        const std::vector<Json> rows = co_await TrcResourceStats::read(db, std::move(resources));
        for (const Json& row : rows)
            entries.append(QString::fromStdString(row.dump()));
    } catch (const std::exception& error) {
        logSwallowedFailure("DASHBOARD_FINGERPRINT_STATS_FAILED", error.what());
        kept = false;
    }
    if (!kept)
        co_return _withLocalDay(co_await TrcStableSnapshotStore::instance().fingerprintForResources(kFingerprintResources));
    // The "kept:" prefix marks fingerprints made from the kept statistics. Each row's full JSON
    // goes in, so a change in any of its fields gives another fingerprint.
    co_return _withLocalDay(QStringLiteral("kept:") + entries.join(u'|'));
}

QCoro::Task<Json> DashboardService::_localFigures()
{
    LocalDatabase& db = LocalDatabase::instance();
    const QDate today = Clock::instance().now().toLocalTime().date();
    Figures figures(today);
    // Today is itself a day of the window, hence the minus one: a window of 30 days starts 29 days
    // back.
    const bool windowed = co_await addWindowSales(db, figures, today.addDays(-(Figures::kWindowDays - 1)));
    // The partly filled `figures` is abandoned here. The full reading starts with an object of its
    // own, otherwise the sales already added would count twice.
    if (!windowed)
        co_return co_await _localFiguresFromEveryRow();
    co_await addProducts(db, figures);
    // A false answer means the ledger was busy with another call and added nothing, so reading
    // every movement afterwards cannot count one twice.
    const bool kept = co_await DashboardStockLedger::instance().addMovements(db, figures);
    if (!kept)
        co_await addEveryMovement(db, figures);
    co_return figures.result();
}

// Keeps the same order as the windowed path, sales, products, then movements, and differs only in
// how the sales and movements are found.
QCoro::Task<Json> DashboardService::_localFiguresFromEveryRow()
{
    LocalDatabase& db = LocalDatabase::instance();
    Figures figures(Clock::instance().now().toLocalTime().date());
    RowReducer<Figures::SaleFacts> sale = saleReducer();
    const std::vector<Figures::SaleFacts> sales =
        co_await LeanMovementReader::readRows<Figures::SaleFacts>(db, QStringLiteral("sales"), std::move(sale));
    for (const Figures::SaleFacts& facts : sales)
        figures.addSale(facts);
    co_await addProducts(db, figures);
    co_await addEveryMovement(db, figures);
    co_return figures.result();
}

QCoro::Task<Json> DashboardService::_pendingCounts()
{
    // Ranges of the status index: the rows still waiting, not the history.
    Json counts = Json::object();
    // Each key gets a value, zero included, so a count left in the cache from before a sync is
    // overwritten.
    for (const auto& [key, resource] : kPendingKeys) {
        const qint64 waiting = co_await SaleDashboardFigures::notSyncedCount(resource);
        counts[key] = waiting;
    }
    co_return counts;
}

// A plain sum over the local registers, 0 when there are none. Rounding is left to the caller, so
// it happens once on the total and not on each register.
QCoro::Task<double> DashboardService::_cashBalance()
{
    double total = 0;
    const std::vector<Caisse> caisses = co_await CaisseRepository::instance().getLocalCaisses();
    for (const Caisse& caisse : caisses)
        total += safeDouble(Json(caisse.soldeActuel));
    co_return total;
}

// Accepts three layouts, tried in order: "data" (its "kpis", or "data" itself when it has none), a
// top-level "kpis", then "dashboard" with "kpis". Once "data" is present the others are not tried,
// even if it is not an object. Whatever is not an object in the end gives an empty result.
Json DashboardService::_extractKpisFromParsed(const Json& parsed)
{
    try {
        Json found;
        if (parsed.contains("data")) {
            const Json& data = parsed.at("data");
            if (data.is_object())
                found = data.contains("kpis") ? data.at("kpis") : data;
        } else if (parsed.contains("kpis")) {
            found = parsed.at("kpis");
        } else if (parsed.contains("dashboard") && parsed.at("dashboard").is_object() &&
                   parsed.at("dashboard").contains("kpis")) {
            found = parsed.at("dashboard").at("kpis");
        }
        Json kpis = Json::object();
        if (!found.is_object())
            return kpis;
        // Two stored keys can normalise to the same name, as "solde_caisses" and
        // "caisse_solde_theorique" do; the one met last then stands.
        for (const auto& [key, value] : found.items())
            kpis[_normalizeKpiKey(key)] = value;
        return kpis;
    } catch (const std::exception& error) {
        logSwallowedFailure("DASHBOARD_CACHE_UNREADABLE", error.what());
        return Json::object();
    }
}

// The first matching test wins, so the order of the tests is part of the rule and narrower ones
// must come before broader ones. Matching is done on a copy in lower case with runs of spaces and
// hyphens made one underscore: "Chiffre Affaire 30-Jours" becomes "chiffre_affaire_30_jours".
std::string DashboardService::_normalizeKpiKey(const std::string& key)
{
    static const QRegularExpression separators(QStringLiteral("[\\s-]+"));
    const std::string k = QString::fromStdString(key).toLower().replace(separators, QStringLiteral("_")).toStdString();
    const bool pending = containsAny(k, {"pending"});
    // Has to precede the test for the day's revenue, which would also accept
    // "chiffre_affaire_30_jours" since it holds both "chiffre" and "affaire".
    if (containsAny(k, {"30"}) && containsAny(k, {"chiffre", "revenue", "ca"}))
        return "chiffre_affaire_30_jours";
    // This and the quantity test stand before the general stock test, because "stock_faible_count"
    // and "stock_quantite_totale" contain "stock" as well.
    if (containsAny(k, {"faible", "low_stock"}))
        return "stock_faible_count";
    if (containsAny(k, {"quantite"}) && containsAny(k, {"stock"}))
        return "stock_quantite_totale";
    if (containsAny(k, {"vente"}) && containsAny(k, {"jour", "day", "facture"}))
        return "vente_du_jour";
    if (containsAny(k, {"chiffre"}) && containsAny(k, {"affaire"}))
        return "chiffre_affaire_du_jour";
    if (containsAny(k, {"stock", "inventaire", "articles"}))
        return "stock_inventaire";
    if (containsAny(k, {"solde"}) && containsAny(k, {"caisse"}))
        return "solde_caisses";
    if (pending && containsAny(k, {"sales"}))
        return "pending_local_sales";
    if (pending && containsAny(k, {"product"}))
        return "pending_local_products";
    if (pending && containsAny(k, {"stock", "movement"}))
        return "pending_local_stock_movements";
    if (pending && containsAny(k, {"caisse", "cash"}))
        return "pending_local_caisse_movements";
    // Before the plain expense test, which would otherwise take "pending_local_depense_categories"
    // too.
    if (pending && containsAny(k, {"depense"}) && containsAny(k, {"categor"}))
        return "pending_local_depense_categories";
    if (pending && containsAny(k, {"depense"}))
        return "pending_local_depenses";
    // An unrecognised key is returned exactly as given, not in its lower-case form: "Marge Nette"
    // stays "Marge Nette".
    return key;
}

// Arrays are let through first, whatever their key, so a list is never forced into a number. For
// the rest the key alone decides: an amount of 12.346 becomes 12.35, and a key in neither list
// keeps its value and type.
Json DashboardService::_sanitizeKpiTypes(const Json& kpis)
{
    Json sane = Json::object();
    for (const auto& [key, value] : kpis.items()) {
        if (value.is_array())
            sane[key] = value;
        else if (isCountKey(key))
            sane[key] = safeInt(value);
        else if (isAmountKey(key))
            sane[key] = Figures::roundTwo(safeDouble(value));
        else
            sane[key] = value;
    }
    return sane;
}
