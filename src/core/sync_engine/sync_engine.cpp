/*
 * Gives out the one shared engine and reads the registered stock map, answering an empty object
 * when the source is missing, throws or returns another JSON type.
 */
#include "core/sync_engine/sync_engine.h"

#include "core/logging/best_effort.h"
#include "core/utils/singleton_registry.h"

SyncEngine& SyncEngine::instance()
{
    return processInstance<SyncEngine>();
}

QCoro::Task<Json> SyncEngine::_stockMapOrEmpty()
{
    if (!m_stockMap)
        co_return Json::object();
    try {
        Json map = co_await m_stockMap();
        co_return map.is_object() ? map : Json::object();
    } catch (...) { // the map only feeds the push log
        co_return Json::object();
    }
}
