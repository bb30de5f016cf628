/*
 * Hands out the one process-wide LocalListState that services and screens share.
 */
#include "core/network/local_list_state.h"

#include "core/utils/singleton_registry.h"

LocalListState& LocalListState::instance()
{
    return processInstance<LocalListState>();
}
