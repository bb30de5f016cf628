/*
 * Runs a pull through a SyncPullApplier built for each call, then brings the rest of the program
 * in line with what was merged. The finishing work goes in order: alias repairs and list caches,
 * the stock rebuild mark, then point-of-sale data. Each stage catches and logs its own errors.
 * Failed list reads also skip the stock stage, but the point-of-sale stage still runs when it is
 * relevant.
 */
#include "core/sync_engine/sync_engine.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/session/pos_session.h"
#include "core/sync/entity_uuid_alias_service.h"
#include "core/sync/product_uuid_alias_service.h"
#include "core/sync/pull_local_sources.h"
#include "core/sync_engine/sync_pull_applier.h"
#include "core/utils/exception_text.h"
#include "core/utils/value_text.h"

namespace {

// Whether this key exists decides if a pull restores the session or selects a first caisse.
const QString kSelectedCaisseKey = QStringLiteral("pos_selected_caisse_uuid");

} // namespace

QCoro::Task<Json> SyncEngine::_pullChanges()
{
    // The applier calls back into this engine to finish the pull, so the engine must outlive the
    // awaited run.
    SyncPullApplier applier(SyncPullApplier::localStores(), SyncPullApplier::serverTransport(),
                            [this](bool posRelevant, bool stockRelevant) {
                                return _finalizePulledChanges(posRelevant, stockRelevant);
                            });
    co_return co_await applier.run();
}

QCoro::Task<Json> SyncEngine::applyPulledChanges(Json answer)
{
    // No finishing callback is passed here, unlike in _pullChanges, so this path does not hand the
    // applier _finalizePulledChanges.
    SyncPullApplier applier(SyncPullApplier::localStores(), SyncPullApplier::serverTransport());
    co_return co_await applier.apply(std::move(answer));
}

QCoro::Task<> SyncEngine::_finalizePulledChanges(bool posRelevant, bool stockRelevant)
{
    bool listsRead = true;
    try {
        std::optional<std::vector<Produit>> products = co_await PullLocalSources::readProduits();
        try {
            const qint64 productRepairs =
                co_await ProductUuidAliasService::instance().repairAllProductAliases(QStringLiteral("sync_finalize_pull"));
            const qint64 entityRepairs =
                co_await EntityUuidAliasService::instance().repairAllAliases(QStringLiteral("sync_finalize_pull"));
            // A repair may have changed rows read above, so one repair of either kind is enough to
            // read the products again. Clients and caisses are read after the repairs and need no
            // second read.
            if (productRepairs > 0 || entityRepairs > 0)
                products = co_await PullLocalSources::readProduits();
        } catch (...) {
            // The first product list stays; the repairs run again after the next pull.
            logSwallowedFailure("SYNC_FINALIZE_ALIAS_REPAIR_FAILED", toStd(currentExceptionMessage()).c_str());
        }
        // A list without a source is unknown, not empty: the cache keeps what it holds.
        if (products && m_listCache.replaceProducts)
            m_listCache.replaceProducts(*products);
        if (m_listCache.setClients) {
            if (const auto clients = co_await PullLocalSources::readClients())
                m_listCache.setClients(*clients);
        }
        if (m_listCache.setCaisses) {
            if (const auto caisses = co_await PullLocalSources::readCaisses())
                m_listCache.setCaisses(*caisses);
        }
    } catch (...) {
        listsRead = false;
        logSwallowedFailure("SYNC_FINALIZE_CACHE_FAILED", toStd(currentExceptionMessage()).c_str());
    }

    if (listsRead) {
        try {
            // Stock rows already stored count as well: a pull that brought only clients still
            // marks the stock for rebuild if the table holds a single stock movement. The count is
            // skipped when the pull itself touched stock.
            if (!stockRelevant) {
                const auto counted = co_await LocalDatabase::instance().queryFirst(
                    "SELECT COUNT(*) AS c FROM local_entities WHERE resource IN ('stock_movements', "
                    "'stock_mouvements', 'stocks')");
                if (counted && safeInt(counted->value("c", Json(0))) > 0)
                    stockRelevant = true;
            }
            if (stockRelevant && m_markStockDirty)
                co_await m_markStockDirty(QStringLiteral("sync_engine_pull_stock_dirty"));
        } catch (...) {
            logSwallowedFailure("SYNC_FINALIZE_STOCK_DIRTY_FAILED", toStd(currentExceptionMessage()).c_str());
        }
    }

    if (!posRelevant)
        co_return;
    try {
        if (!co_await PullLocalSources::writePosCache())
            co_return;
        auto& preferences = PreferencesStore::instance();
        // An existing selection is kept: the session is initialised again and no other caisse is
        // chosen.
        if (preferences.contains(kSelectedCaisseKey)) {
            co_await PosSession::init();
            co_return;
        }
        const auto caisses = co_await PullLocalSources::readCaisses();
        if (!caisses || caisses->empty())
            co_return;
        // Only the first caisse is considered. If it has no UUID nothing is selected, and the next
        // relevant pull tries again.
        const Caisse first = caisses->front();
        const QString uuid = toQt(first.caisseUuid.value_or(std::string()));
        if (uuid.isEmpty())
            co_return;
        // While this key stays stored, later pulls take the branch above instead of choosing
        // again.
        preferences.setString(kSelectedCaisseKey, uuid);
        co_await PosSession::setCaisseAsync(first);
    } catch (...) {
        logSwallowedFailure("SYNC_FINALIZE_POS_FAILED", toStd(currentExceptionMessage()).c_str());
    }
}
