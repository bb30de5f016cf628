/*
 * Tells a repeat request from a needed one by comparing two counters and three list addresses. The
 * caller takes current() before reading and hands it to noteRebuilt() after publishing;
 * unchanged() then checks both against the present.
 */
#include "core/rebuild/stock_rebuild_freshness.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/entity_write_watch.h"

StockRebuildFreshness::Mark StockRebuildFreshness::current() const
{
    return Mark{EntityWriteWatch::stockVersion(), m_signals};
}

void StockRebuildFreshness::noteSignal()
{
    ++m_signals;
}

void StockRebuildFreshness::noteRebuilt(Mark startedAt)
{
    const MemoryCacheService& cache = MemoryCacheService::instance();
    m_published = Published{startedAt, cache.stocks(), cache.mouvements(), cache.produits()};
}

bool StockRebuildFreshness::unchanged() const
{
    if (!m_published || !(m_published->mark == current()))
        return false;
    // Lists replaced since (a reset, a warm-up, a sale's own update) are not the rebuild's.
    const MemoryCacheService& cache = MemoryCacheService::instance();
    // Compares addresses, not contents: an equal list in a new vector counts as replaced.
    return cache.stocks() == m_published->stocks.lock() && cache.mouvements() == m_published->mouvements.lock() &&
           cache.produits() == m_published->produits.lock();
}
