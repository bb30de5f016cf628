/*
 * Builds the device's register list from its stored rows and writes new registers. A read copies
 * each row's payload, adds the working keys by which movements are matched to registers, computes
 * the balances, decodes the payloads and keeps one register per business key. Failures are
 * contained by stage: unreadable movements leave the opening balances, a bad payload is dropped
 * alone, and a failure elsewhere in the read gives an empty list. Creating a register completes
 * the caller's payload first, then hands the write and the memory-cache update to
 * LocalRecordWriter.
 */
#include "repositories/caisse_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/pull_local_sources.h"
#include "core/utils/exception_text.h"
#include "core/utils/keep_one_per_key.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/caisse_balance_calculator.h"
#include "repositories/listed_row_id.h"
#include "repositories/local_record_writer.h"

#include <algorithm>
#include <map>

namespace {

// An empty text counts as missing here, just as null does.
bool hasText(const Json& payload, const char* key)
{
    const Json* value = firstNonNull(payload, {key});
    return value != nullptr && !valueText(*value).empty();
}

Json registerCopy(const Json& row)
{
    Json payload = row.value("payload", Json::object());
    if (!payload.is_object())
        payload = Json::object();
    // The balance calculation takes the first non-null of solde_initial and solde, so an empty
    // solde_initial left in place would hide a usable solde.
    if (!hasText(payload, "solde_initial") && !isAbsent(payload, "solde"))
        payload["solde_initial"] = valueText(payload["solde"]);
    // Filled before the balances are computed, because textsOf reads `id` as one of the texts a
    // movement can name the register by.
    if (isAbsent(payload, "id"))
        payload["id"] = listedRowId(row);
    const Json* entityUuid = firstNonNull(row, {"entity_uuid"});
    if (!hasText(payload, "caisse_uuid") && entityUuid != nullptr && !valueText(*entityUuid).empty())
        payload["caisse_uuid"] = valueText(*entityUuid);
    payload["_local_row_id"] = valueText(row.value("id", Json("")));
    payload["_server_id"] = row.value("server_id", Json(nullptr));
    // The row's own uuid wins over the one in the payload. With neither, the key is null, which
    // textsOf leaves out.
    if (entityUuid != nullptr)
        payload["_entity_uuid"] = valueText(*entityUuid);
    else if (const Json* uuid = firstNonNull(payload, {"caisse_uuid"}))
        payload["_entity_uuid"] = valueText(*uuid);
    else
        payload["_entity_uuid"] = nullptr;
    return payload;
}

std::string lowerTrimmed(const std::string& text)
{
    return toStd(toQt(text).trimmed().toLower());
}

int dedupeScore(const Caisse& caisse)
{
    // An id of at least 1 outweighs uuid and name together: 1000 alone beats 10 + 1, so a copy
    // with id 12 is preferred to a fuller copy whose id is below 1.
    return (caisse.id >= 1 ? 1000 : 0) + (caisse.caisseUuid && !caisse.caisseUuid->empty() ? 10 : 0) +
           (!caisse.nom.empty() ? 1 : 0);
}

} // namespace

CaisseRepository::CaisseRepository()
{
    // Nothing is read at this point. Each lambda looks up the shared instance when called, so
    // whichever repository object registers it, the reads go through that instance's movement
    // cache.
    PosSession::setCaisseSource([]() -> QCoro::Task<std::vector<Caisse>> {
        co_return co_await CaisseRepository::instance().getLocalCaisses();
    });
    PullLocalSources::setCaisses([]() -> QCoro::Task<std::vector<Caisse>> {
        co_return co_await CaisseRepository::instance().getLocalCaisses();
    });
}

CaisseRepository& CaisseRepository::instance()
{
    return processInstance<CaisseRepository>();
}

QCoro::Task<std::vector<Caisse>> CaisseRepository::getLocalCaisses()
{
    try {
        const std::vector<Json> rows = co_await LocalDatabase::instance().entities().getEntitiesByResource("caisses");
        std::vector<Json> registers;
        registers.reserve(rows.size());
        for (const Json& row : rows)
            registers.push_back(registerCopy(row));

        std::vector<Json> withBalances;
        try {
            // Passed as a copy, not moved, because the catch branch still needs the list for its
            // fallback.
            withBalances = co_await m_movements.withBalances(registers);
        } catch (...) {
            // Unreadable movements add nothing; said, since every balance then shows its opening alone.
            logSwallowedFailure("CAISSE_BALANCES_UNREADABLE", toStd(currentExceptionMessage()).c_str());
            withBalances = CaisseBalanceCalculator::withBalances(std::move(registers), {});
        }
        std::vector<Caisse> caisses;
        for (const Json& payload : withBalances) {
            // One unreadable row is left out alone; the others stay listed.
            try {
                caisses.push_back(Caisse::fromJson(payload));
            } catch (...) {
                logSwallowedFailure("CAISSE_ROW_UNREADABLE", toStd(currentExceptionMessage()).c_str());
            }
        }
        co_return _dedupeCaissesAfterPull(caisses);
    } catch (...) {
        logSwallowedFailure("CAISSE_LOCAL_LIST_FAILED", toStd(currentExceptionMessage()).c_str());
        co_return std::vector<Caisse>();
    }
}

std::vector<Caisse> CaisseRepository::_dedupeCaissesAfterPull(const std::vector<Caisse>& caisses) const
{
    // keyOf dereferences caisseUuid, so registers whose uuid is missing or blank are dropped first
    // and do not appear in the result.
    std::vector<Caisse> withUuid;
    std::copy_if(caisses.begin(), caisses.end(), std::back_inserter(withUuid), [](const Caisse& caisse) {
        return !lowerTrimmed(caisse.caisseUuid.value_or(std::string())).empty();
    });
    // A UUID seen before keeps the key it was filed under.
    std::map<std::string, std::string> aliases;
    const auto keyOf = [&aliases](const Caisse& caisse) {
        const std::string uuid = lowerTrimmed(*caisse.caisseUuid);
        const std::string code = lowerTrimmed(caisse.code);
        const std::string name = lowerTrimmed(caisse.nom);
        // Two uuids with the same code and name count as one register: " C1 " and "Main" give
        // "business:c1|main". The prefixes keep a code from meeting an equal name.
        std::string key = !code.empty() && !name.empty() ? "business:" + code + "|" + name
                          : !code.empty()                ? "code:" + code
                          : !name.empty()                ? "nom:" + name
                                                         : "uuid:" + toStd(toQt(*caisse.caisseUuid).toLower());
        // If uuid u1 was first filed under "code:c1", a later copy that also has a name stays
        // there instead of opening "business:c1|main". The key therefore depends on the order in
        // which registers are seen.
        if (const auto alias = aliases.find(uuid); alias != aliases.end())
            key = alias->second;
        aliases[uuid] = key;
        return key;
    };
    // With >=, equal scores favour the later copy.
    return keepOnePerKey(withUuid, keyOf,
                         [](const Caisse& later, const Caisse& kept) { return dedupeScore(later) >= dedupeScore(kept); });
}

QCoro::Task<Json> CaisseRepository::createCaisse(Json& payload)
{
    const QString localId = LocalRecordWriter::newUuid();
    const std::string caisseUuid = LocalRecordWriter::stampNewRecord(payload, "caisse_uuid", localId);
    if (isAbsent(payload, "batch_uuid"))
        payload["batch_uuid"] = toStd(LocalRecordWriter::newUuid());
    // This value serves until a local read recomputes the balance from the movements. An empty
    // text is replaced too.
    if (!hasText(payload, "solde_actuel")) {
        const Json* balance = firstNonNull(payload, {"solde_initial", "solde"});
        payload["solde_actuel"] = balance != nullptr ? valueText(*balance) : std::string("0.00");
    }

    LocalRecordWriter::Write write{QStringLiteral("caisses"), localId, payload, QStringLiteral("caisse")};
    // Bound first: a capturing lambda written inside co_await is destroyed twice by g++ 12.
    LocalRecordWriter::CacheUpdate cache = [localId](Json cached) {
        // caisse_uuid is settled first because entity_uuid is copied from it.
        if (isAbsent(cached, "caisse_uuid"))
            cached["caisse_uuid"] = toStd(localId);
        if (isAbsent(cached, "entity_uuid"))
            cached["entity_uuid"] = cached["caisse_uuid"];
        // The cache is updated before the change is announced, so a listener that reads it at the
        // signal finds the new register.
        MemoryCacheService::instance().updateCaisse(Caisse::fromJson(cached));
        DataChangedBroadcast::instance().add();
    };
    co_return co_await LocalRecordWriter::create(std::move(write), toQt(caisseUuid), std::move(cache));
}
