#include "services/facture_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/platform/preferences_store.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/session/pos_session.h"
#include "core/sync/entity_resolver.h"
#include "core/sync/product_key_resolver.h"
#include "core/sync/trc_debounced_sync_controller.h"
#include "core/utils/exception_text.h"
#include "core/utils/money.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/demo_payload_marks.h"
#include "repositories/local_record_writer.h"
#include "repositories/sale_dashboard_figures.h"
#include "repositories/stock_repository.h"
#include "services/pos_service.h"

#include <QDebug>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

constexpr const char* kSales = "sales";
constexpr const char* kRebuildReason = "facture_repository_after_sale";

std::string textOf(const Json& map, const char* key)
{
    const Json* value = firstNonNull(map, {key});
    return value != nullptr ? valueText(*value) : std::string();
}

std::string trimmedTextOf(const Json& map, const char* key)
{
    return toStd(toQt(textOf(map, key)).trimmed());
}

// A whole number stays an integer in the stored records.
Json numberJson(double value)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15)
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

// The line quantity as the lines check reads it: "." only, 0 when unreadable.
double lineQuantity(const Json& line)
{
    const Json* value = firstNonNull(line, {"quantite", "quantity"});
    return parseRealNumber(value != nullptr ? valueText(*value) : std::string("0")).value_or(0);
}

Json saleKeys(const std::string& localId, const Json& sale)
{
    return Json{{"sale_local_id", localId}, {"sale_uuid", sale.contains("sale_uuid") ? sale["sale_uuid"] : Json()}};
}

Json withKeys(Json base, const Json& more)
{
    for (const auto& [key, value] : more.items())
        base[key] = value;
    return base;
}

[[noreturn]] void refuse(const char* code, const Json& fields)
{
    LocalRecordWriter::log(code, fields);
    throw std::runtime_error(code);
}

void signalDataChanged()
{
    try {
        TrcDebouncedSyncController::instance().add();
    } catch (...) {
        // The screens reload at the next change signal.
    }
}

void storeLastTicket(const Json& sale, const std::string& localId)
{
    try {
        const Json record = {{"data", sale}, {"local_id", localId}};
        PreferencesStore::instance().setString(QString::fromLatin1(PosService::kLastTicketKey), toQt(record.dump()));
    } catch (...) {
        // The sale is recorded; only the reprint of its receipt is lost.
    }
}

// Puts back the last ticket of before a sale that was rolled back, so that no
// receipt of a deleted sale can be printed.
void restoreLastTicket(const std::optional<QString>& previous)
{
    try {
        const QString key = QString::fromLatin1(PosService::kLastTicketKey);
        if (previous)
            PreferencesStore::instance().setString(key, *previous);
        else
            PreferencesStore::instance().remove(key);
    } catch (...) {
        // Logged with the rollback; the stale ticket reads as a sale that failed.
        LocalRecordWriter::log("SALE_LAST_TICKET_RESTORE_FAILED", Json::object());
    }
}

// Step 4: a customer known only here whose creation left the queue is queued
// again, and a new customer object is created first.
QCoro::Task<> settleCustomer(Json& sale)
{
    std::optional<std::int64_t> clientId;
    if (const Json* given = firstNonNull(sale, {"client_id"}))
        clientId = given->is_number_integer() ? std::optional<std::int64_t>(given->get<std::int64_t>())
                                              : safeIntNullable(*given);
    if (!clientId) {
        if (sale.contains("client") && sale["client"].is_object()) {
            Json copy = sale["client"];
            co_await ClientRepository::instance().createClient(copy);
        }
        co_return;
    }
    if (*clientId >= 1)
        co_return;
    const std::vector<Json> rows =
        co_await LocalDatabase::instance().entities().getEntitiesByResource(QStringLiteral("clients"));
    for (const Json& row : rows) {
        const QString rowId = toQt(textOf(row, "id"));
        if (EntityResolver::localNegativeIdFromUuid(rowId) != *clientId)
            continue;
        // Its creation still waiting under either spelling of the type means
        // it is not lost: a second create would reach the server twice.
        const std::vector<Json> queued = co_await LocalDatabase::instance().query(
            QStringLiteral("SELECT 1 FROM sync_queue WHERE local_id = ? AND type IN ('client', 'clients') "
                           "AND status IN ('pending', 'waiting_dependency', 'processing') LIMIT 1"),
            sqlArgs(toStd(rowId)));
        if (!queued.empty())
            co_return;
        const Json payload = row.contains("payload") ? row["payload"] : Json::object();
        co_await LocalDatabase::instance().syncQueue().insertSyncItem(
            QStringLiteral("create"), LocalRecordWriter::newUuid(), rowId, payload, QStringLiteral("clients"));
        co_return;
    }
}

// Step 5: the register selected at the counter when the sale names none.
void takeSessionRegister(Json& sale)
{
    if (!textOf(sale, "caisse_uuid").empty())
        return;
    const std::optional<Caisse>& selected = PosSession::caisse();
    const std::string uuid = selected ? selected->caisseUuid.value_or(std::string()) : std::string();
    qInfo().noquote() << "FactureRepository.createSale: PosSession before init=" +
                             (uuid.empty() ? QStringLiteral("<none>") : toQt(uuid));
    if (!uuid.empty())
        sale["caisse_uuid"] = uuid;
    const std::string resolved = textOf(sale, "caisse_uuid");
    qInfo().noquote() << "FactureRepository.createSale: payload caisse_uuid resolved=" +
                             (resolved.empty() ? QStringLiteral("<none>") : toQt(resolved));
}

QCoro::Task<> reloadPosSession()
{
    try {
        co_await PosSession::init();
    } catch (...) { // the register is asked for again right after
    }
}

// The movements of one product in one sale: two lines of one product are one
// movement of their summed quantity.
struct ProductLines {
    std::string product;
    double quantity = 0;
    int lines = 0;
};

// After the sale: the in-memory stock takes the sale's movements at once and a
// full rebuild follows in the background; only when no stock is loaded yet is
// the rebuild awaited here.
QCoro::Task<> refreshStockAfterSale(const std::vector<Json>& movements, const Json& keys)
{
    try {
        if (!MemoryCacheService::instance().produits()->empty()) {
            std::vector<StockMovement> applied;
            for (const Json& movement : movements)
                applied.push_back(StockMovement::fromJson(movement));
            StockFacade::applyLocalMovements(applied);
            StockRebuildCoordinator::instance().markDirty({QStringLiteral("stock"), QStringLiteral("factures")},
                                                          QString::fromLatin1(kRebuildReason));
        } else {
            QStringList resources{QStringLiteral("stock"), QStringLiteral("factures")};
            co_await StockRebuildCoordinator::instance().rebuildIfNeeded(std::move(resources),
                                                                         QString::fromLatin1(kRebuildReason));
        }
    } catch (const std::exception& e) { // logged here; the sale is already written
        LocalRecordWriter::log("SALE_STOCK_LOCAL_REFRESH_FAILED", withKeys(keys, {{"error", e.what()}}));
        co_return;
    }
    signalDataChanged();
}

// A line's canonical product uuid, or the resolver's error.
struct LineProduct {
    QString uuid;
    std::optional<std::string> error;
};

QCoro::Task<LineProduct> resolveLineProduct(Json line)
{
    LineProduct out;
    try {
        out.uuid = co_await ProductKeyResolver::resolveCanonicalProductUuid(std::move(line));
    } catch (const std::exception& e) { // the caller refuses the sale with this text
        out.error = e.what();
    }
    co_return out;
}

} // namespace

FactureRepository& FactureRepository::instance()
{
    return processInstance<FactureRepository>();
}

bool FactureRepository::_isSandboxActive()
{
    return DemoPayloadMarks::isSandboxActive();
}

void FactureRepository::_markSandboxPayloadIfNeeded(Json& payload)
{
    DemoPayloadMarks::markIfNeeded(payload);
}

QCoro::Task<Json> FactureRepository::createSale(Json& sale)
{
    if (!sale.is_object())
        sale = Json::object();
    LocalDatabase& db = LocalDatabase::instance();

    // Identities.
    const QString localId = LocalRecordWriter::newUuid();
    const std::string local = toStd(localId);
    const bool demo = _isSandboxActive() || isTrue(sale, "is_demo") || isTrue(sale, "is_sandbox");
    if (demo)
        _markSandboxPayloadIfNeeded(sale);
    if (isAbsent(sale, "sale_uuid"))
        sale["sale_uuid"] = local;
    const std::string saleUuid = valueText(sale["sale_uuid"]);
    if (isAbsent(sale, "caisse_mouvement_uuid"))
        sale["caisse_mouvement_uuid"] = "caisse:sale:" + saleUuid;
    if (isAbsent(sale, "mouvement_caisse_uuid"))
        sale["mouvement_caisse_uuid"] = sale["caisse_mouvement_uuid"];

    // Customer and register; their own failures do not stop the sale.
    try {
        co_await settleCustomer(sale);
    } catch (const std::exception& e) { // logged here; the customer step is optional
        LocalRecordWriter::log("SALE_CUSTOMER_STEP_SKIPPED", withKeys(saleKeys(local, sale), {{"error", e.what()}}));
    }
    try {
        takeSessionRegister(sale);
    } catch (...) { // only console lines were at stake
    }

    // Dependencies: customer, register, products, in that order.
    QStringList dependencies;
    const auto depend = [&dependencies](const QString& uuid) {
        if (!uuid.isEmpty() && !dependencies.contains(uuid))
            dependencies << uuid;
    };
    try {
        if (const auto client = EntityResolver::resolveClientUuid(sale))
            depend(*client);
    } catch (...) { // a sale goes without its customer dependency
    }
    if (const auto caisse = EntityResolver::resolveCaisseUuid(sale); caisse && !caisse->isEmpty()) {
        depend(*caisse);
    } else if (PosSession::isInitializing()) {
        throw std::runtime_error("CAISSE_NOT_READY_YET");
    } else {
        QString uuid;
        bool unset = false;
        try {
            uuid = PosSession::caisseUuid();
        } catch (...) { // no register yet: the session is reloaded below
            unset = true;
        }
        std::string error;
        if (unset) {
            co_await reloadPosSession();
            try {
                uuid = PosSession::caisseUuid();
            } catch (const std::exception& e) { // logged just below
                error = e.what();
                uuid.clear();
            }
        }
        if (uuid.isEmpty()) {
            LocalRecordWriter::log("POS_BLOCKED_NO_CAISSE", {{"error", error}, {"local_id", local}});
            throw std::runtime_error("CAISSE_NOT_INITIALIZED");
        }
        sale["caisse_uuid"] = toStd(uuid);
        depend(uuid);
    }

    co_await _enrichPayloadForLocalTicket(sale);

    // Lines check: nothing of the sale is written before every line passes.
    const char* linesKey = sale.contains("lignes") ? "lignes" : sale.contains("lines") ? "lines" : "lignes";
    const Json lines = sale.contains(linesKey) ? sale[linesKey] : Json();
    if (!lines.is_array() || lines.empty())
        refuse("SALE_BLOCKED_NO_LINES", saleKeys(local, sale));
    Json normalised = Json::array();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json& element = lines[i];
        if (!element.is_object())
            refuse("SALE_BLOCKED_INVALID_LINE",
                   withKeys(saleKeys(local, sale),
                            {{"line_index", i}, {"line", element.is_string() ? element.get<std::string>() : element.dump()}}));
        Json line = element;
        if (!(lineQuantity(line) > 0))
            refuse("SALE_BLOCKED_INVALID_QUANTITY", withKeys(saleKeys(local, sale), {{"line_index", i}, {"line", line}}));
        const LineProduct resolved = co_await resolveLineProduct(line);
        if (resolved.error)
            refuse("SALE_BLOCKED_UNRESOLVABLE_PRODUCT",
                   withKeys(saleKeys(local, sale), {{"line_index", i}, {"line", line}, {"error", *resolved.error}}));
        const QString& product = resolved.uuid;
        if (product.isEmpty())
            refuse("SALE_BLOCKED_EMPTY_PRODUCT_UUID", withKeys(saleKeys(local, sale), {{"line_index", i}, {"line", line}}));
        for (const char* key : {"produit_uuid", "product_uuid", "product_uuid_resolved"})
            line[key] = toStd(product);
        depend(product);
        normalised.push_back(std::move(line));
    }
    sale[linesKey] = normalised;

    // The sale row with its queue entry and acknowledgement, all or nothing.
    try {
        if (demo) {
            co_await db.entities().insertEntity(localId, sale, QString::fromLatin1(kSales),
                                                QStringLiteral("sandbox_only"));
        } else {
            std::optional<QStringList> dependsOn;
            if (!dependencies.isEmpty())
                dependsOn = dependencies;
            co_await db.entities().insertEntityWithSyncItem(QStringLiteral("create"), localId, sale, localId,
                                                            QString::fromLatin1(kSales), LocalRecordWriter::newUuid(),
                                                            QStringLiteral("sale"), std::move(dependsOn));
        }
    } catch (...) {
        LocalRecordWriter::log("SALE_ATOMIC_WRITE_FAILED", {{"resource", kSales},
                                                            {"local_id", local},
                                                            {"sale_uuid", saleUuid},
                                                            {"error", toStd(currentExceptionMessage())},
                                                            {"stacktrace", toStd(currentExceptionTypeName())}});
        throw;
    }

    const std::optional<QString> previousTicket =
        PreferencesStore::instance().getString(QString::fromLatin1(PosService::kLastTicketKey));
    storeLastTicket(sale, local);

    StockFacade::StockMap stock;
    try {
        stock = StockFacade::getStockMapByProductUuid();
    } catch (...) { // no stock known: every product starts from 0
        stock.clear();
    }

    // The movements; any failure here removes everything written for the sale.
    QStringList written;
    std::vector<Json> writtenMovements;
    int handled = 0;
    std::optional<QString> receipt;
    std::exception_ptr failure;
    try {
        std::vector<ProductLines> products;
        for (const Json& line : sale[linesKey]) {
            const double quantity = lineQuantity(line);
            const LineProduct resolved = co_await resolveLineProduct(line);
            if (resolved.error)
                refuse("SALE_MOVEMENT_BLOCKED_NO_PRODUCT_UUID_AFTER_PREFLIGHT",
                       withKeys(saleKeys(local, sale), {{"line", line}, {"error", *resolved.error}}));
            const QString& product = resolved.uuid;
            if (product.isEmpty())
                refuse("SALE_MOVEMENT_EMPTY_PRODUCT_UUID_AFTER_PREFLIGHT", withKeys(saleKeys(local, sale), {{"line", line}}));
            const std::string p = toStd(product);
            auto same = std::find_if(products.begin(), products.end(),
                                     [&](const ProductLines& entry) { return entry.product == p; });
            if (same == products.end())
                same = products.insert(products.end(), ProductLines{p});
            same->quantity += quantity;
            ++same->lines;
        }

        const std::string reference = textOf(sale, "numero").empty() ? saleUuid : textOf(sale, "numero");
        std::string movementCaisse;
        try {
            const auto found = EntityResolver::resolveCaisseUuid(sale);
            movementCaisse = found ? toStd(*found) : textOf(sale, "caisse_uuid");
        } catch (...) { // the movement goes without its register
        }
        const std::string now = toStd(SyncTime::nowLocalIso());
        for (const ProductLines& entry : products) {
            const std::string key = toStd(toQt(entry.product).toLower());
            const double before = stock.contains(key) ? stock[key] : 0.0;
            const double after = before - entry.quantity;
            stock[key] = after;
            const std::string uuid = "pos:sale:" + saleUuid + ":produit:" + entry.product;
            Json movement = {{"mouvement_uuid", uuid},
                             {"entity_uuid", uuid},
                             {"type", "VENTE"},
                             {"quantite", numberJson(entry.quantity)},
                             {"stock_avant", numberJson(before)},
                             {"stock_apres", numberJson(after)},
                             {"reference", reference},
                             {"motif", "Vente offline"},
                             {"date_mouvement", now},
                             {"sale_local_id", local},
                             {"sale_uuid", saleUuid},
                             {"origin", "sale"},
                             {"produit_uuid", entry.product},
                             {"product_uuid", entry.product},
                             {"product_uuid_resolved", entry.product},
                             {"produit_uuid_resolved", entry.product}};
            if (!movementCaisse.empty())
                movement["caisse_uuid"] = movementCaisse;
            else if (!isAbsent(sale, "caisse_id"))
                movement["caisse_id"] = sale["caisse_id"];
            if (demo) {
                // The mark follows the sale, also when the demo mode is off.
                movement["is_demo"] = true;
                _markSandboxPayloadIfNeeded(movement);
            }
            const Json result = co_await StockRepository::instance().createMovement(movement, false);
            if (!isTrue(result, "duplicate_blocked")) {
                written << toQt(uuid);
                writtenMovements.push_back(movement);
            }
            handled += entry.lines;
        }
        // Stored with the cash step's flags below: one write instead of two.
        sale["stock_movement_created"] = handled == static_cast<int>(sale[linesKey].size());
        sale["stock_movement_count"] = handled;

        // The cash receipt.
        std::string cashError;
        try {
            if (_isPendingVexoSale(sale)) {
                sale["caisse_movement_created"] = false;
                sale["caisse_movement_pending_vexo"] = true;
            } else {
                const bool created = co_await _ensureCaisseMovementForSale(sale, localId);
                if (created)
                    receipt = toQt(textOf(sale, "caisse_mouvement_uuid"));
                sale["caisse_movement_created"] = created;
            }
            co_await db.entities().updateEntityPayload(localId, sale);
        } catch (const std::exception& e) { // the sale is refused just below
            cashError = e.what();
            if (cashError.empty())
                cashError = "unknown error";
        }
        if (!cashError.empty()) {
            sale["caisse_movement_created"] = false;
            sale["caisse_movement_error"] = cashError;
            try {
                co_await db.entities().updateEntityPayload(localId, sale);
            } catch (...) { // the rollback below removes the row anyway
            }
            refuse("SALE_CAISSE_MOVEMENT_FAILED", withKeys(saleKeys(local, sale), {{"error", cashError}}));
        }
        storeLastTicket(sale, local);
    } catch (...) { // rolled back and logged below
        failure = std::current_exception();
    }

    if (failure) {
        std::string error;
        std::string errorType;
        try {
            std::rethrow_exception(failure);
        } catch (...) { // only its text and type are wanted
            error = toStd(currentExceptionMessage());
            errorType = toStd(currentExceptionTypeName());
        }
        sale["stock_movement_created"] = false;
        sale["stock_movement_error"] = error;
        try {
            co_await db.entities().updateEntityPayload(localId, sale);
        } catch (...) { // the rollback below removes the row anyway
        }
        LocalRecordWriter::log("SALE_STOCK_MOVEMENT_PIPELINE_FAILED",
                               withKeys(saleKeys(local, sale), {{"created_movements", handled},
                                                                {"expected_movements", sale[linesKey].size()},
                                                                {"error", error},
                                                                {"stacktrace", errorType}}));
        std::optional<Json> rollbackError;
        try {
            co_await db.entities().rollbackLocalSaleCreation(receipt, localId, toQt(saleUuid), written);
        } catch (...) { // logged just below
            rollbackError = Json{{"error", toStd(currentExceptionMessage())},
                                 {"stacktrace", toStd(currentExceptionTypeName())}};
        }
        if (rollbackError)
            LocalRecordWriter::log("SALE_ROLLBACK_FAILED", withKeys(saleKeys(local, sale), *rollbackError));
        restoreLastTicket(previousTicket);
        try {
            StockRebuildCoordinator::instance().markDirty({QStringLiteral("stock")}, QStringLiteral("sale_rollback"));
        } catch (...) { // the next rebuild signal counts from the file anyway
        }
        std::rethrow_exception(failure);
    }

    co_await refreshStockAfterSale(writtenMovements, saleKeys(local, sale));
    LocalRecordWriter::announceCreate(QString::fromLatin1(kSales), toQt(saleUuid), localId);
    // The registers were just read again after a written receipt.
    std::optional<std::vector<Caisse>> registers;
    if (isTrue(sale, "caisse_movement_created"))
        registers = *MemoryCacheService::instance().caisses();
    if (co_await SaleDashboardFigures::rewrite(std::move(registers)))
        signalDataChanged();
    if (!demo)
        co_await LocalRecordWriter::requestSyncWhenOnline();
    co_return Json{{"local_id", local}, {"payload", sale}};
}

QCoro::Task<bool> FactureRepository::_ensureCaisseMovementForSale(Json& sale, QString localId)
{
    if (_isPendingVexoSale(sale))
        co_return false;
    std::string saleUuid = trimmedTextOf(sale, "sale_uuid");
    if (saleUuid.empty())
        saleUuid = toStd(localId);

    const Json* paid = firstNonNull(sale, {"montant_paye", "total", "montant"});
    const Money amount = Money::fromDouble(safeDouble(paid != nullptr ? *paid : Json("0"))).value_or(Money());
    if (!(amount > Money()))
        co_return false;

    std::string caisse = trimmedTextOf(sale, "caisse_uuid");
    try {
        if (caisse.empty() && sale.contains("caisse") && sale["caisse"].is_object()) {
            const Json* nested = firstNonNull(sale["caisse"], {"caisse_uuid", "caisseUuid", "client_uuid"});
            caisse = nested != nullptr ? toStd(toQt(valueText(*nested)).trimmed()) : std::string();
        }
    } catch (...) { // the session's register is the next source
    }
    if (caisse.empty() && PosSession::caisse())
        caisse = toStd(toQt(PosSession::caisse()->caisseUuid.value_or(std::string())).trimmed());
    if (caisse.empty())
        refuse("SALE_CAISSE_MOVEMENT_BLOCKED_NO_CAISSE_UUID", {{"sale_local_id", toStd(localId)}, {"sale_uuid", saleUuid}});

    std::string uuid = textOf(sale, "caisse_mouvement_uuid");
    if (uuid.empty())
        uuid = textOf(sale, "mouvement_caisse_uuid");
    if (uuid.empty())
        uuid = "caisse:sale:" + saleUuid;
    sale["caisse_mouvement_uuid"] = uuid;
    sale["mouvement_caisse_uuid"] = uuid;
    std::string reference = textOf(sale, "numero");
    if (reference.empty())
        reference = textOf(sale, "reference");
    if (reference.empty())
        reference = saleUuid;

    Json receipt = {{"mouvement_uuid", uuid},
                    {"entity_uuid", uuid},
                    {"type", "ENCAISSEMENT_VENTE"},
                    {"montant", amount.toText()},
                    {"amount", amount.toText()},
                    {"reference", reference},
                    {"motif", "Encaissement vente offline"},
                    {"date_mouvement", toStd(SyncTime::nowLocalIso())},
                    {"sale_uuid", saleUuid},
                    {"sale_local_id", toStd(localId)},
                    {"origin", "sale"},
                    {"caisse_uuid", caisse},
                    {"caisse_client_uuid", caisse}};
    for (const char* key : {"caisse_id", "client_id", "client_uuid"}) {
        if (!isAbsent(sale, key))
            receipt[key] = sale[key];
    }
    if (sale.contains("caisse") && sale["caisse"].is_object())
        receipt["caisse"] = sale["caisse"];
    if (DemoPayloadMarks::isDemo(sale)) {
        // The mark follows the sale, also when the demo mode is off.
        receipt["is_demo"] = true;
        _markSandboxPayloadIfNeeded(receipt);
    }
    const Json result = co_await CaisseRepository::instance().createMovement(receipt, false);

    try {
        std::vector<Caisse> caisses = co_await CaisseRepository::instance().getLocalCaisses();
        MemoryCacheService::instance().setCaisses(caisses);
    } catch (...) { // the registers screen reloads them from the file
    }
    signalDataChanged();
    co_return !isTrue(result, "duplicate_blocked");
}
