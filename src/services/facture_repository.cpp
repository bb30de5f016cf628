#include "services/facture_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/db/entity_write_watch.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/entity_resolver.h"
#include "core/sync/product_key_resolver.h"
#include "core/sync_engine/sync_requests.h"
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
constexpr const char* kStockResource = "stock_movements";
constexpr const char* kCashResource = "caisse_movements";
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
        DataChangedBroadcast::instance().add();
    } catch (...) {
        // The screens reload at the next change signal.
    }
}

void storeLastTicket(const Json& sale, const std::string& localId)
{
    try {
        // Apart: written after every sale, it never rewrites the whole preferences file.
        const Json record = {{"data", sale}, {"local_id", localId}};
        PreferencesStore::instance().setStringApart(QString::fromLatin1(PosService::kLastTicketKey), toQt(record.dump()));
    } catch (...) {
        // The sale is recorded; only the reprint of its receipt is lost.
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

// After the sale: the in-memory stock takes the sale's movements at once, which
// equals a full count of the same rows, so no rebuild is queued behind the next
// sale; only when no stock is loaded yet is the rebuild awaited here.
QCoro::Task<> refreshStockAfterSale(const std::vector<Json>& movements, const Json& keys)
{
    try {
        if (!MemoryCacheService::instance().produits()->empty()) {
            std::vector<StockMovement> applied;
            for (const Json& movement : movements)
                applied.push_back(StockMovement::fromJson(movement));
            StockFacade::applyLocalMovements(applied);
        } else {
            QStringList resources{QStringLiteral("stock"), QStringLiteral("factures")};
            co_await StockRebuildCoordinator::instance().rebuildIfNeededShared(std::move(resources),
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

QCoro::Task<LineProduct> resolveLineProduct(Json line, ProductKeyResolver::ResolutionSources* sources)
{
    LineProduct out;
    try {
        out.uuid = co_await ProductKeyResolver::resolveCanonicalProductUuid(std::move(line), nullptr, sources);
    } catch (const std::exception& e) { // the caller refuses the sale with this text
        out.error = e.what();
    }
    co_return out;
}

std::string exceptionText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) { // only its text is wanted
        return toStd(currentExceptionMessage());
    }
}

// One "VENTE" movement per product, counted down from the stock shown; the
// payloads as the stock movement repository completes them.
std::vector<Json> saleMovements(const Json& sale, const std::vector<ProductLines>& products, StockFacade::StockMap& stock,
                                const std::string& local, bool demo)
{
    const std::string saleUuid = valueText(sale["sale_uuid"]);
    const std::string reference = textOf(sale, "numero").empty() ? saleUuid : textOf(sale, "numero");
    std::string movementCaisse;
    try {
        const auto found = EntityResolver::resolveCaisseUuid(sale);
        movementCaisse = found ? toStd(*found) : textOf(sale, "caisse_uuid");
    } catch (...) { // the movement goes without its register
    }
    const std::string now = toStd(SyncTime::nowLocalIso());
    std::vector<Json> movements;
    movements.reserve(products.size());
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
            DemoPayloadMarks::markIfNeeded(movement);
        } else {
            movement["pending"] = true;
        }
        movement["batch_uuid"] = toStd(LocalRecordWriter::newUuid());
        movements.push_back(std::move(movement));
    }
    return movements;
}

// The cash receipt completed as the cash movement repository completes a new one.
void completeReceipt(Json& receipt)
{
    receipt["updated_at"] = toStd(SyncTime::nowLocalIso());
    receipt["version"] = 0;
    receipt["device_id"] = toStd(SessionManager::deviceId().value_or(QString()));
    receipt["pending"] = true;
    receipt["batch_uuid"] = toStd(LocalRecordWriter::newUuid());
    DemoPayloadMarks::markIfNeeded(receipt);
}

// A movement of this identity is already stored (one indexed look-up).
QCoro::Task<bool> movementStored(const char* resource, const Json& movement)
{
    const QString uuid = toQt(textOf(movement, "mouvement_uuid"));
    const std::optional<Json> found =
        co_await LocalDatabase::instance().entities().findByEntityUuid(QString::fromLatin1(resource), uuid);
    co_return found.has_value();
}

// The register in memory takes the receipt at once, instead of every register
// being counted again from all stored movements; only registers not loaded
// yet are read from the file. Gives the registers as they now are.
QCoro::Task<std::optional<std::vector<Caisse>>> creditRegister(const Json& receipt)
{
    try {
        const std::string uuid = textOf(receipt, "caisse_uuid");
        const Money amount = Money::read(receipt.contains("montant") ? receipt["montant"] : Json());
        std::vector<Caisse> registers = *MemoryCacheService::instance().caisses();
        bool changed = false;
        for (Caisse& caisse : registers) {
            if (caisse.caisseUuid.value_or(std::string()) != uuid)
                continue;
            caisse.soldeActuel = (Money::read(Json(caisse.soldeActuel)) + amount).toText();
            changed = true;
        }
        if (!changed)
            registers = co_await CaisseRepository::instance().getLocalCaisses();
        MemoryCacheService::instance().setCaisses(registers);
        co_return registers;
    } catch (...) { // logged here; the registers screen reads the balances from the file
        LocalRecordWriter::log("SALE_REGISTER_BALANCE_UPDATE_FAILED", {{"error", toStd(currentExceptionMessage())}});
    }
    co_return std::nullopt;
}

// Not offline, not for a guest; a failed request is made up by the engine's next trigger.
QCoro::Task<> askSync(SaleSyncRequest sync)
{
    try {
        if (SessionManager::isGuest())
            co_return;
        if (!co_await NetworkService::instance().isOnline())
            co_return;
        if (sync.force)
            SyncRequests::scheduleSync(SyncRequests::ScheduleOptions{.force = true}, sync.reason);
        else
            SyncRequests::scheduleSync(sync.reason);
    } catch (...) { // logged here; the engine's next trigger makes the request up
        LocalRecordWriter::log("SALE_SYNC_REQUEST_FAILED", Json::object());
    }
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

QCoro::Task<Json> FactureRepository::createSale(Json& sale, SaleSyncRequest sync)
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
    // How each line's product was found, logged once for the sale, not per line.
    ProductKeyResolver::ResolutionSources sources = Json::array();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json& element = lines[i];
        if (!element.is_object())
            refuse("SALE_BLOCKED_INVALID_LINE",
                   withKeys(saleKeys(local, sale),
                            {{"line_index", i}, {"line", element.is_string() ? element.get<std::string>() : element.dump()}}));
        Json line = element;
        if (!(lineQuantity(line) > 0))
            refuse("SALE_BLOCKED_INVALID_QUANTITY", withKeys(saleKeys(local, sale), {{"line_index", i}, {"line", line}}));
        const LineProduct resolved = co_await resolveLineProduct(line, &sources);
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
    LocalRecordWriter::log("UUID_RESOLUTION_SOURCE", withKeys(saleKeys(local, sale), {{"lines", std::move(sources)}}));

    // Everything the sale writes is prepared first, then written in one
    // transaction: a process stopped at any moment leaves the whole sale or none.
    std::vector<ProductLines> products;
    for (const Json& line : sale[linesKey]) {
        const std::string p = textOf(line, "produit_uuid");
        auto same = std::find_if(products.begin(), products.end(),
                                 [&](const ProductLines& entry) { return entry.product == p; });
        if (same == products.end())
            same = products.insert(products.end(), ProductLines{p});
        same->quantity += lineQuantity(line);
        ++same->lines;
    }
    // The stock shown for the sale's own products only, never a copy of every line.
    StockFacade::StockMap stock;
    try {
        for (const ProductLines& entry : products) {
            if (const StockItem* line = StockFacade::stockLine(entry.product))
                stock[toStd(toQt(entry.product).toLower())] = line->quantite;
        }
    } catch (...) { // no stock known: every product starts from 0
        stock.clear();
    }
    std::vector<Json> movements = saleMovements(sale, products, stock, local, demo);

    std::optional<Json> receipt;
    std::string cashError;
    if (_isPendingVexoSale(sale)) {
        sale["caisse_movement_created"] = false;
        sale["caisse_movement_pending_vexo"] = true;
    } else {
        try {
            receipt = _cashReceiptForSale(sale, localId);
        } catch (const std::exception& e) { // the sale is refused below, before anything is written
            cashError = e.what();
        }
    }

    // Identities stored before (a retried sale) are not written twice: the
    // write skips them in its own transaction. Only the receipt's is looked up
    // here, as the sale records whether it made one.
    bool receiptExists = false;
    try {
        if (receipt)
            receiptExists = co_await movementStored(kCashResource, *receipt);
    } catch (...) { // the write below skips stored identities in its own transaction
        LocalRecordWriter::log("SALE_IDENTITY_LOOKUP_FAILED", saleKeys(local, sale));
    }
    const int handled = static_cast<int>(sale[linesKey].size());
    sale["stock_movement_created"] = true;
    sale["stock_movement_count"] = handled;
    if (!_isPendingVexoSale(sale))
        sale["caisse_movement_created"] = receipt.has_value() && !receiptExists;

    std::vector<EntityStore::NewRecord> records;
    {
        EntityStore::NewRecord row{localId, sale, QString::fromLatin1(kSales)};
        if (!demo) {
            row.queueType = QStringLiteral("sale");
            if (!dependencies.isEmpty())
                row.dependsOn = dependencies;
        }
        row.entityUuid = toQt(saleUuid);
        records.push_back(std::move(row));
    }
    const auto addMovement = [&](const Json& movement, const char* resource, const char* type) {
        EntityStore::NewRecord row{LocalRecordWriter::newUuid(), movement, QString::fromLatin1(resource)};
        if (!DemoPayloadMarks::isDemo(movement))
            row.queueType = QString::fromLatin1(type);
        row.entityUuid = toQt(textOf(movement, "mouvement_uuid"));
        row.skipWhenExists = true;
        records.push_back(std::move(row));
    };
    for (const Json& movement : movements)
        addMovement(movement, kStockResource, "stock_movement");
    const std::size_t receiptIndex = records.size();
    if (receipt)
        addMovement(*receipt, kCashResource, "cash_movement");

    std::size_t reached = 0;
    std::exception_ptr failure;
    std::vector<bool> written;
    SaleDashboardFigures::SaleRows ownRows;
    if (cashError.empty()) {
        try {
            ownRows.writesBefore = EntityWriteWatch::version();
            written = co_await db.entities().insertRecordsWithSyncItems(records, &reached);
            ownRows.writesAfter = EntityWriteWatch::version();
        } catch (...) { // logged and refused below
            failure = std::current_exception();
        }
    }

    if (failure && reached == 0) {
        LocalRecordWriter::log("SALE_ATOMIC_WRITE_FAILED", {{"resource", kSales},
                                                            {"local_id", local},
                                                            {"sale_uuid", saleUuid},
                                                            {"error", exceptionText(failure)},
                                                            {"stacktrace", "EntityStore::insertRecordsWithSyncItems"}});
        std::rethrow_exception(failure);
    }
    if (failure || !cashError.empty()) {
        // Nothing of the sale was committed; the logs name the failed step.
        const bool cashStep = !cashError.empty() || (receipt && reached == receiptIndex);
        std::string error = cashError.empty() ? exceptionText(failure) : cashError;
        if (cashStep) {
            LocalRecordWriter::log("SALE_CAISSE_MOVEMENT_FAILED", withKeys(saleKeys(local, sale), {{"error", error}}));
            failure = std::make_exception_ptr(std::runtime_error("SALE_CAISSE_MOVEMENT_FAILED"));
        }
        const std::size_t createdMovements = cashStep ? movements.size() : reached - 1;
        LocalRecordWriter::log("SALE_STOCK_MOVEMENT_PIPELINE_FAILED",
                               withKeys(saleKeys(local, sale), {{"created_movements", createdMovements},
                                                                {"expected_movements", sale[linesKey].size()},
                                                                {"error", cashStep ? "SALE_CAISSE_MOVEMENT_FAILED" : error},
                                                                {"stacktrace", "EntityStore::insertRecordsWithSyncItems"}}));
        LocalRecordWriter::log("SALE_LOCAL_ROLLBACK_DONE", saleKeys(local, sale));
        try {
            StockRebuildCoordinator::instance().markDirty({QStringLiteral("stock")}, QStringLiteral("sale_rollback"));
        } catch (...) { // the next rebuild signal counts from the file anyway
        }
        std::rethrow_exception(failure);
    }

    storeLastTicket(sale, local);
    std::vector<Json> writtenMovements;
    for (std::size_t i = 0; i < movements.size(); ++i) {
        if (!written[i + 1])
            continue;
        writtenMovements.push_back(movements[i]);
        LocalRecordWriter::announceCreate(QString::fromLatin1(kStockResource), toQt(textOf(movements[i], "mouvement_uuid")),
                                          records[i + 1].localId);
    }
    // The registers in memory carry the receipt for the dashboard figures below.
    std::optional<std::vector<Caisse>> registers;
    if (receipt && written[receiptIndex]) {
        LocalRecordWriter::announceCreate(QString::fromLatin1(kCashResource), toQt(textOf(*receipt, "mouvement_uuid")),
                                          records[receiptIndex].localId);
        registers = co_await creditRegister(*receipt);
        signalDataChanged();
    }

    co_await refreshStockAfterSale(writtenMovements, saleKeys(local, sale));
    LocalRecordWriter::announceCreate(QString::fromLatin1(kSales), toQt(saleUuid), localId);
    // The sale's own rows move the pending figures; only queued rows wait for a sync.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!written[i])
            continue;
        ++ownRows.written;
        if (!records[i].queueType)
            continue;
        if (i == 0)
            ++ownRows.pendingSales;
        else if (receipt && i == receiptIndex)
            ++ownRows.pendingCashMovements;
        else
            ++ownRows.pendingStockMovements;
    }
    if (co_await SaleDashboardFigures::rewrite(std::move(registers), ownRows))
        signalDataChanged();
    // The sale's one sync request.
    if (!demo)
        co_await askSync(std::move(sync));
    co_return Json{{"local_id", local}, {"payload", sale}};
}

std::optional<Json> FactureRepository::_cashReceiptForSale(Json& sale, const QString& localId)
{
    if (_isPendingVexoSale(sale))
        return std::nullopt;
    std::string saleUuid = trimmedTextOf(sale, "sale_uuid");
    if (saleUuid.empty())
        saleUuid = toStd(localId);

    const Json* paid = firstNonNull(sale, {"montant_paye", "total", "montant"});
    const Money amount = Money::fromDouble(safeDouble(paid != nullptr ? *paid : Json("0"))).value_or(Money());
    if (!(amount > Money()))
        return std::nullopt;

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
    }
    completeReceipt(receipt);
    return receipt;
}

QCoro::Task<bool> FactureRepository::_ensureCaisseMovementForSale(Json& sale, QString localId)
{
    std::optional<Json> built = _cashReceiptForSale(sale, localId);
    if (!built)
        co_return false;
    Json receipt = std::move(*built);
    const Json result = co_await CaisseRepository::instance().createMovement(receipt, false);

    try {
        std::vector<Caisse> caisses = co_await CaisseRepository::instance().getLocalCaisses();
        MemoryCacheService::instance().setCaisses(caisses);
    } catch (...) { // the registers screen reloads them from the file
    }
    signalDataChanged();
    co_return !isTrue(result, "duplicate_blocked");
}
