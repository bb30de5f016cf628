/*
 * Records a manual stock movement: record() checks the input, builds one JSON payload, writes it
 * on the device, counts it into the shown stock and, when the server may be reached, posts it.
 * Both public methods only choose the operation. The local write comes before the post, so a lost
 * answer loses no movement. An accepted movement has its row and queue entries marked synced. The
 * screens are signalled after that, and also before a refusal is thrown.
 */
#include "services/stock_service.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"
#include "core/network/connection_state.h"
#include "core/network/network_service.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/clock.h"
#include "core/utils/compute_parsers.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/local_record_writer.h"
#include "repositories/stock_repository.h"

#include <QCoro/QCoroFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <stdexcept>

namespace {

// The texts in which the two operations differ, so that record() holds one flow for both. The
// tables below fill the fields by position: a field added or moved here has to change at the same
// place in both.
struct Wording {
    const char* idPrefix;
    const char* origin;
    const char* path;
    const char* defaultMotif;
    const char* invalidProduct;
    const char* invalidQuantity;
    const char* refused;
};

const Wording kEntree{"stock:entree:",
                      "manual_entry_",
                      "/ordamontex/stock/entree",
                      "Entree manuelle de stock",
                      StockService::kEntreeInvalidProduct,
                      StockService::kEntreeInvalidQuantity,
                      StockService::kEntreeRefused};
const Wording kAjustement{"stock:ajustement:",
                          "manual_adjustment_",
                          "/ordamontex/stock/ajustement",
                          "Ajustement manuel de stock",
                          StockService::kAjustementInvalidProduct,
                          StockService::kAjustementInvalidQuantity,
                          StockService::kAjustementRefused};

// Only the JSON boolean true counts as acceptance; the text "true" or the number 1 does not.
bool stockStatusIsTrue(const Json& body)
{
    const auto status = body.find("status");
    return status != body.end() && status->is_boolean() && status->get<bool>();
}

std::optional<std::string> messageOf(const Json& body)
{
    const Json* message = firstNonNull(body, {"message"});
    if (message == nullptr)
        return std::nullopt;
    const std::string text = valueText(*message);
    // A blank message counts as none, so that the caller falls back to its own sentence; any other
    // goes back untrimmed.
    return toQt(text).trimmed().isEmpty() ? std::nullopt : std::optional<std::string>(text);
}

// Reads the id inside `data` when that is an object, else at the top level. The integer 42 and the
// text " 42 " both give 42; "42a" or 42.5 gives nothing.
std::optional<qint64> serverIdOf(const Json& body)
{
    const Json& record = body.contains("data") && body.at("data").is_object() ? body.at("data") : body;
    const Json* id = firstNonNull(record, {"id", "server_id"});
    if (id == nullptr)
        return std::nullopt;
    if (id->is_number_integer())
        return id->get<qint64>();
    if (id->is_string()) {
        bool ok = false;
        const qint64 parsed = toQt(id->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<bool> StockService::recordStockEntree(std::optional<QDateTime> date, QString motif, QString produitUuid,
                                                  QString reference, double quantite)
{
    co_return co_await record(Operation::Entree, std::move(date), std::move(motif), std::move(produitUuid),
                              std::move(reference), quantite);
}

QCoro::Task<bool> StockService::recordStockAjustement(std::optional<QDateTime> date, QString motif,
                                                      QString produitUuid, QString reference, double nouvelleQuantite)
{
    co_return co_await record(Operation::Ajustement, std::move(date), std::move(motif), std::move(produitUuid),
                              std::move(reference), nouvelleQuantite);
}

QCoro::Task<bool> StockService::record(Operation operation, std::optional<QDateTime> date, QString motif,
                                       QString produitUuid, QString reference, double quantite)
{
    const bool entree = operation == Operation::Entree;
    const Wording& w = entree ? kEntree : kAjustement;
    // One normalised form serves the check, the movement id, the cache lookup and the payload.
    const std::string uuid = toStd(produitUuid.trimmed().toLower());
    if (uuid.empty() || !validateProductUuid(uuid))
        throw std::runtime_error(w.invalidProduct);
    // NaN fails both comparisons, so it is refused by either rule.
    if (entree ? !(quantite > 0) : !(quantite >= 0))
        throw std::runtime_error(w.invalidQuantity);

    // Decided once, because the origin text and the branch taken below must agree. The network is
    // asked only when the connection state lets the server answer, and a guest's movement is not
    // posted.
    const bool sent = ConnectionState::instance().serverMayAnswer() && co_await NetworkService::instance().isOnline()
        && !SessionManager::isGuest();
    const QDateTime moment = date.value_or(Clock::instance().now());
    // Milliseconds times 1000: 1700000000123 becomes 1700000000123000. The same operation, product
    // and millisecond give the same id, which also serves as the idempotency key, so a repeated
    // send carries the same key.
    const std::string id = w.idPrefix + uuid + ":" + std::to_string(moment.toMSecsSinceEpoch() * 1000);
    // Read before the movement is applied to the shown stock; afterwards the cache could already
    // include it and stock_avant would be wrong.
    const double avant = _currentStockForUuid(toQt(uuid));

    Json payload = Json::object();
    payload["mouvement_uuid"] = id;
    payload["entity_uuid"] = id;
    payload["idempotency_key"] = id;
    payload["origin"] = std::string(w.origin) + (sent ? "online" : "offline");
    // An entry adds to the stock: with 12 on hand and 5 received, stock_avant is 12 and
    // stock_apres 17.
    if (entree) {
        payload["quantite"] = quantite;
        payload["type"] = "ENTREE";
        payload["stock_avant"] = avant;
        payload["stock_apres"] = avant + quantite;
    } else {
        // A count replaces the stock: with 12 on hand and 9 counted, both quantities and
        // stock_apres are 9, not the difference of -3.
        payload["nouvelle_quantite"] = quantite;
        payload["quantite"] = quantite;
        payload["stock_avant"] = avant;
        payload["stock_apres"] = quantite;
        payload["type"] = "AJUSTEMENT";
    }
    for (const char* key : {"produit_uuid", "product_uuid", "product_uuid_resolved", "produit_uuid_resolved"})
        payload[key] = uuid;
    payload["date_mouvement"] = toStd(SyncTime::toLocalIso(moment));
    const QString trimmedMotif = motif.trimmed();
    payload["motif"] = trimmedMotif.isEmpty() ? std::string(w.defaultMotif) : toStd(trimmedMotif);
    // A blank reference leaves the key out of the payload.
    if (const QString trimmedReference = reference.trimmed(); !trimmedReference.isEmpty())
        payload["reference"] = toStd(trimmedReference);

    // Nothing is posted on this path: true means written on the device, not accepted by the
    // server.
    if (!sent) {
        const Json recorded = co_await StockRepository::instance().createMovement(payload, true);
        _applyToShownStock(recorded);
        _announceLocalStockChange();
        co_return true;
    }

    // Two copies, so that the posted body stays as built whatever the repository does with its
    // own.
    const Json body = payload;
    Json local = payload;
    // Must come before the post: if it throws, the server has received nothing that the device
    // does not hold.
    const Json written = co_await StockRepository::instance().createMovement(local, false);
    _applyToShownStock(written);
    ApiPostOptions options;
    options.reportErrors = false;
    const std::optional<ApiResponse> response = co_await ApiWrapper::post(QString::fromLatin1(w.path), body, options);
    // No answer, a missing route or a server fault: the movement stays on the
    // device with its queue entry and the sync sends it later.
    if (!response || response->statusCode == 404 || response->statusCode >= 500) {
        _announceLocalStockChange();
        co_return true;
    }
    // Parsed on a pool thread while the coroutine is suspended, so a long answer does not block
    // the event loop.
    QFuture<Json> decoding = QtConcurrent::run(&parseResponseAsMap, response->body);
    const Json decoded = co_await decoding;
    // Acceptance needs both the code 200 and a true status; a 200 with a false status is a
    // refusal, just like a 422.
    if (response->statusCode == 200 && stockStatusIsTrue(decoded)) {
        co_await _markLocalMovementSynced(written, decoded);
        _announceLocalStockChange();
        co_return true;
    }
    // The refused movement is still written and counted, so the screens are signalled before the
    // exception leaves.
    _announceLocalStockChange();
    throw std::runtime_error(messageOf(decoded).value_or(w.refused));
}

double StockService::_currentStockForUuid(const QString& uuid)
{
    const std::string key = toStd(uuid.trimmed().toLower());
    if (key.empty())
        return 0;
    try {
        // The product's own line: a copy of every line would cost the catalogue per entry.
        if (const StockItem* line = StockFacade::stockLine(key))
            return line->quantite;
    } catch (const std::exception&) {
        // An unreadable cache counts as no stock line: the movement starts from 0.
    }
    return 0;
}

QCoro::Task<> StockService::_markLocalMovementSynced(Json written, Json body)
{
    const std::optional<qint64> serverId = serverIdOf(body);
    const Json* localIdValue = firstNonNull(written, {"local_id"});
    const QString localId = localIdValue != nullptr ? toQt(valueText(*localIdValue)) : QString();
    // Without a local id there is no row to mark and no queue entry to match.
    if (localId.isEmpty())
        co_return;
    LocalDatabase& db = LocalDatabase::instance();
    // Each mark is worth having alone; the next sync run settles what is missed.
    // Steps are named first: g++ 12 destroys a capturing lambda written inside a co_await twice.
    const std::function<QCoro::Task<>()> markRow = [&db, localId, serverId]() -> QCoro::Task<> {
        // The server id goes as text, 42 as "42". The row is marked even when the answer gave no
        // readable id.
        const Json id = serverId ? Json(std::to_string(*serverId)) : Json("");
        co_await db.entities().markEntitySynced(localId, id);
    };
    co_await runBestEffortAsync("STOCK_MOVEMENT_MARK_SYNCED_FAILED", markRow);
    // Filled through the reference in readQueue; it stays empty when the read fails, and the loop
    // below then does nothing.
    std::vector<SyncQueueEntry> pending;
    const std::function<QCoro::Task<>()> readQueue = [&db, &pending]() -> QCoro::Task<> {
        pending = co_await db.syncQueue().getPendingSyncItems(200, QStringLiteral("stock_movement"));
    };
    co_await runBestEffortAsync("STOCK_MOVEMENT_MARK_QUEUE_SYNCED_FAILED", readQueue);
    // Goes on after a match, so several pending entries of one movement are all marked. Each has
    // its own best-effort call: one failure does not stop the next.
    for (const SyncQueueEntry& entry : pending) {
        if (entry.localId != localId)
            continue;
        const std::function<QCoro::Task<>()> markEntry = [&db, syncId = entry.id]() -> QCoro::Task<> {
            co_await db.syncQueue().markSyncItemSynced(syncId);
        };
        co_await runBestEffortAsync("STOCK_MOVEMENT_MARK_QUEUE_SYNCED_FAILED", markEntry);
    }
}

void StockService::_applyToShownStock(const Json& written)
{
    // The user's own entry shows at once, as a sale does, counted by its own
    // movement; a full count of the same rows gives the same stock.
    runBestEffort("STOCK_ENTRY_LOCAL_APPLY_FAILED", [&written] {
        // The movement is read from the `payload` of what the repository returned. Without an
        // object there, or with an empty product cache, nothing is counted here.
        const auto payload = written.find("payload");
        if (payload != written.end() && payload->is_object() && !MemoryCacheService::instance().produits()->empty())
            StockFacade::applyLocalMovements({StockMovement::fromJson(*payload)});
    });
}

void StockService::_announceLocalStockChange()
{
    // The entry is counted already (_applyToShownStock): no rebuild is asked,
    // its cost would grow with the history. The sync takes the queued row.
    runBestEffort("STOCK_UI_DATA_CHANGED_FAILED", [] { DataChangedBroadcast::instance().add(); });
    // The second signal waits for the next turn of the event loop, after the caller has had a
    // chance to go on. The lambda captures nothing, so it does not depend on the caller still
    // existing.
    QTimer::singleShot(0, [] {
        runBestEffort("STOCK_UI_DATA_CHANGED_FAILED", [] { DataChangedBroadcast::instance().add(); });
    });
}
