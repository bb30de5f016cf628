/*
 * Adds the stock movements of each committed batch to the in-memory stock, reading them back from
 * their stored rows. A batch is scanned into one uuid set per movement, queried once, checked,
 * then applied in a single call. The first doubt sets m_rebuildNeeded and ends the work, and later
 * batches return at once. takeRebuildNeeded() reads and resets both flags, so it is to be called
 * once, at the end of each pull.
 */
#include "core/cache/pulled_movement_counter.h"

#include "core/cache/stock_facade.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/stock/stock_merge_guard_service.h"
#include "core/sync/sync_resource_identity.h"
#include "core/utils/exception_text.h"
#include "core/utils/key_text.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "models/stock_movement.h"

#include <set>
#include <string>
#include <vector>

namespace {

// The uuids a pulled movement's stored row may be known by: its own, and the
// one this device gave it (an echo of a movement made here).
void addRowUuids(const Json& change, const Json& record, std::set<std::string>& uuids)
{
    if (const auto uuid = SyncResourceIdentity::extractBusinessUuid(QStringLiteral("stock_movements"), change, record))
        uuids.insert(keyTrim(toStd(*uuid)));
    for (const char* key : {"client_mouvement_uuid", "mouvement_uuid"}) {
        const Json* value = firstNonNull(record, {key});
        if (value != nullptr && !valueText(*value).empty())
            uuids.insert(keyTrim(valueText(*value)));
    }
}

} // namespace

PulledMovementCounter& PulledMovementCounter::instance()
{
    return processInstance<PulledMovementCounter>();
}

bool PulledMovementCounter::takeRebuildNeeded()
{
    // A pull in which no batch was counted also answers yes, for example one that brought only
    // clients.
    const bool needed = m_rebuildNeeded || !m_counted;
    m_counted = false;
    m_rebuildNeeded = false;
    return needed;
}

// The batch is taken by value because the coroutine suspends at the query, when a caller's object
// might be gone.
QCoro::Task<> PulledMovementCounter::batchCommitted(Json batch)
{
    if (m_rebuildNeeded)
        co_return;
    try {
        // Each pulled movement, and whether the batch holds anything else the stock reads.
        std::vector<std::set<std::string>> pulled;
        for (const Json& change : batch) {
            if (!change.is_object())
                continue;
            const QString word = toQt(textOr(change, {"type", "resource", "table"})).toLower();
            const QString resource = SyncResourceIdentity::normalizeResource(word);
            // Adding movements cannot reflect a changed product or other stock resource. Nothing
            // of this batch has been applied yet, so leaving here counts no part of it.
            if (resource == QLatin1String("products") ||
                (resource.startsWith(QLatin1String("stock")) && resource != QLatin1String("stock_movements"))) {
                m_rebuildNeeded = true;
                co_return;
            }
            if (resource != QLatin1String("stock_movements"))
                continue;
            // applyLocalMovements only adds movements; it cannot take one out.
            if (toQt(textOr(change, {"action"})).toLower() == QLatin1String("delete")) {
                m_rebuildNeeded = true;
                co_return;
            }
            // `payload` is tried before `data`; if the one chosen is not an object, the change
            // itself is read as the record.
            const char* key = change.contains("payload") ? "payload" : change.contains("data") ? "data" : nullptr;
            const Json& record = key != nullptr && change.at(key).is_object() ? change.at(key) : change;
            std::set<std::string> uuids;
            addRowUuids(change, record, uuids);
            // addRowUuids may leave a blank after trimming, which names no row.
            uuids.erase(std::string());
            if (uuids.empty()) {
                m_rebuildNeeded = true;
                co_return;
            }
            pulled.push_back(std::move(uuids));
        }
        // Leaves m_counted as it was, so an earlier batch's count still stands.
        if (pulled.empty())
            co_return;
        // A rebuild reading the rows now may miss these: it runs again at the pull's end.
        if (StockMergeGuardService::instance().locked()) {
            m_rebuildNeeded = true;
            co_return;
        }
        Json params = Json::array();
        std::string marks;
        for (const std::set<std::string>& uuids : pulled) {
            for (const std::string& uuid : uuids) {
                // Asked for as pulled and in lower case, so a row stored in either form is found.
                // Uuids A and b give the parameters A, a, b, b and four marks.
                for (const std::string& form : {uuid, keyLower(uuid)}) {
                    params.push_back(form);
                    marks += marks.empty() ? "?" : ",?";
                }
            }
        }
        // Demo rows count only in the demo workspace, as the rebuild reads them.
        const std::vector<Json> rows = co_await LocalDatabase::instance().query(
            QString::fromStdString("SELECT e.entity_uuid AS u, e.payload AS p, f.demo AS d FROM local_entities e "
                                   "LEFT JOIN stock_movement_packed_facts f ON f.row_id = e.rowid "
                                   "WHERE e.resource = 'stock_movements' AND e.entity_uuid IN (" + marks + ")"),
            std::move(params));
        const bool demo = EntityStore::_isDemoWorkspaceActive();
        std::set<std::string> found;
        std::vector<StockMovement> movements;
        for (const Json& row : rows) {
            // The left join gives null for a row without packed facts: whether it is a demo row is
            // then unknown.
            if (!row.at("d").is_number_integer()) {
                m_rebuildNeeded = true;
                co_return;
            }
            // Noted before the demo test: a row of the other workspace is not counted, but it is
            // known, and so forces no rebuild.
            found.insert(keyLower(valueText(row.at("u"))));
            if ((row.at("d").get<int>() != 0) != demo)
                continue;
            const Json& payload = row.at("p");
            movements.push_back(StockMovement::fromJson(payload.is_string() ? Json::parse(payload.get<std::string>())
                                                                            : payload));
        }
        // A movement whose row is known by none of its uuids was merged where
        // these rows cannot tell (or not written): the full rebuild decides.
        for (const std::set<std::string>& uuids : pulled) {
            // One match is enough: a movement pulled with two uuids may be stored under either.
            bool known = false;
            for (const std::string& uuid : uuids)
                known = known || found.contains(keyLower(uuid));
            if (!known) {
                m_rebuildNeeded = true;
                co_return;
            }
        }
        // Applied only after every check has passed, so no early return leaves a batch half
        // counted. The list may be empty when all rows belong to the other workspace; the batch
        // still counts as dealt with.
        StockFacade::applyLocalMovements(movements);
        m_counted = true;
    } catch (...) {
        // A failed query or unreadable payload ends here too, and costs a full rebuild instead of
        // reaching the pull.
        m_rebuildNeeded = true;
        logSwallowedFailure("PULLED_MOVEMENTS_COUNT_FAILED", toStd(currentExceptionMessage()).c_str());
    }
}
