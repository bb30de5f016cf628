#include "services/dashboard_service.h"

#include "core/cache/trc_stable_snapshot_store.h"
#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/utils/clock.h"
#include "core/utils/product_id_utils.h"
#include "core/values/record_error.h"
#include "repositories/caisse_repository.h"
#include "services/dashboard_local_figures.h"

#include <QRegularExpression>

#include <array>
#include <exception>
#include <functional>
#include <utility>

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

bool containsAny(const std::string& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.find(word) != std::string::npos)
            return true;
    }
    return false;
}

bool isCountKey(const std::string& key)
{
    static const std::array<std::string, 5> counts = {"vente_du_jour", "nombre_ventes_du_jour", "ventes_30_jours",
                                                      "stock_faible_count", "stock_inventaire"};
    return std::find(counts.begin(), counts.end(), key) != counts.end() || key.rfind("pending_local", 0) == 0;
}

bool isAmountKey(const std::string& key)
{
    static const std::array<std::string, 5> amounts = {"chiffre_affaire_du_jour", "chiffre_affaire_30_jours",
                                                       "solde_caisses", "caisse_solde_theorique",
                                                       "stock_quantite_totale"};
    return std::find(amounts.begin(), amounts.end(), key) != amounts.end();
}

// A payload that is not a JSON object cannot be read: the row is skipped.
bool readable(const LeanMovementReader::RawRow& row, const Json& payload)
{
    if (!payload.empty())
        return true;
    const Json parsed = parseJsonLenient(row.payloadText);
    return !parsed.is_discarded() && parsed.is_object();
}

} // namespace

QString DashboardService::_withLocalDay(const QString& fingerprint)
{
    return fingerprint + QLatin1Char('|') + Clock::instance().now().toLocalTime().date().toString(Qt::ISODate);
}

QCoro::Task<std::optional<Dashboard>> DashboardService::fetchDashboard()
{
    try {
        TrcStableSnapshotStore& snapshots = TrcStableSnapshotStore::instance();
        const QString fingerprint = _withLocalDay(co_await snapshots.fingerprintForResources(kFingerprintResources));
        if (const std::optional<Json> stored = co_await snapshots.readJson(fingerprint, kSnapshotKey))
            co_return Dashboard::fromJson(*stored);

        const Json cache = _readCache();
        const Json local = co_await _computeLocalDashboard();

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
    co_return std::nullopt;
}

Json DashboardService::_readCache()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(kCacheKey);
    if (!text)
        return Json();
    Json parsed = parseJsonLenient(text->toStdString());
    return parsed.is_discarded() || !parsed.is_object() ? Json() : parsed;
}

QCoro::Task<Json> DashboardService::_computeLocalDashboard()
{
    LocalDatabase& db = LocalDatabase::instance();
    Figures figures(Clock::instance().now().toLocalTime().date());

    std::function<std::optional<Figures::SaleFacts>(const LeanMovementReader::RawRow&, const Json&)> sale =
        [](const LeanMovementReader::RawRow& row, const Json& payload) -> std::optional<Figures::SaleFacts> {
        if (!readable(row, payload))
            return std::nullopt;
        return Figures::saleFacts(payload, row.createdAt);
    };
    const std::vector<Figures::SaleFacts> sales =
        co_await LeanMovementReader::readRows<Figures::SaleFacts>(db, QStringLiteral("sales"), std::move(sale));
    for (const Figures::SaleFacts& facts : sales)
        figures.addSale(facts);

    std::function<std::optional<Figures::ProductFacts>(const LeanMovementReader::RawRow&, const Json&)> product =
        [](const LeanMovementReader::RawRow& row, const Json& payload) -> std::optional<Figures::ProductFacts> {
        if (!readable(row, payload))
            return std::nullopt;
        return Figures::productFacts(payload, row.entityUuid);
    };
    const std::vector<Figures::ProductFacts> products =
        co_await LeanMovementReader::readRows<Figures::ProductFacts>(db, QStringLiteral("products"), std::move(product));
    for (const Figures::ProductFacts& facts : products)
        figures.addProduct(facts);

    std::function<std::optional<Figures::MovementFacts>(const LeanMovementReader::RawRow&, const Json&)> movement =
        [](const LeanMovementReader::RawRow& row, const Json& payload) -> std::optional<Figures::MovementFacts> {
        if (!readable(row, payload))
            return std::nullopt;
        return Figures::movementFacts(payload);
    };
    const std::vector<Figures::MovementFacts> movements = co_await LeanMovementReader::readRows<Figures::MovementFacts>(
        db, QStringLiteral("stock_movements"), std::move(movement));
    for (const Figures::MovementFacts& facts : movements)
        figures.addMovement(facts);

    co_return figures.result();
}

QCoro::Task<Json> DashboardService::_pendingCounts()
{
    QStringList resources;
    for (const auto& [key, resource] : kPendingKeys)
        resources.append(QString::fromLatin1(resource));
    const std::map<QString, qint64> byResource =
        co_await LocalDatabase::instance().entities().countEntitiesNotSyncedByResource(resources);
    Json counts = Json::object();
    for (const auto& [key, resource] : kPendingKeys)
        counts[key] = byResource.at(QString::fromLatin1(resource));
    co_return counts;
}

QCoro::Task<double> DashboardService::_cashBalance()
{
    double total = 0;
    const std::vector<Caisse> caisses = co_await CaisseRepository::instance().getLocalCaisses();
    for (const Caisse& caisse : caisses)
        total += safeDouble(Json(caisse.soldeActuel));
    co_return total;
}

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
        for (const auto& [key, value] : found.items())
            kpis[_normalizeKpiKey(key)] = value;
        return kpis;
    } catch (const std::exception& error) {
        logSwallowedFailure("DASHBOARD_CACHE_UNREADABLE", error.what());
        return Json::object();
    }
}

std::string DashboardService::_normalizeKpiKey(const std::string& key)
{
    static const QRegularExpression separators(QStringLiteral("[\\s-]+"));
    const std::string k = QString::fromStdString(key).toLower().replace(separators, QStringLiteral("_")).toStdString();
    const bool pending = containsAny(k, {"pending"});
    if (containsAny(k, {"30"}) && containsAny(k, {"chiffre", "revenue", "ca"}))
        return "chiffre_affaire_30_jours";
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
    if (pending && containsAny(k, {"depense"}) && containsAny(k, {"categor"}))
        return "pending_local_depense_categories";
    if (pending && containsAny(k, {"depense"}))
        return "pending_local_depenses";
    return key;
}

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
