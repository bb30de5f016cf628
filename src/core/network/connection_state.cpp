/*
 * Holds the last known reach and emits changed() when it differs, or whenever a session is
 * refused.
 */
#include "core/network/connection_state.h"

#include "core/utils/singleton_registry.h"

ConnectionState& ConnectionState::instance()
{
    return processInstance<ConnectionState>();
}

void ConnectionState::recordAnswer()
{
    set(Reach::reachable);
}

void ConnectionState::recordNetworkFailure()
{
    set(Reach::unreachable);
}

void ConnectionState::recordSessionRefused()
{
    // Bypasses set(), which would stay silent when the server is already known as reachable.
    m_reach = Reach::reachable;
    announce();
}

void ConnectionState::set(Reach reach)
{
    if (reach == m_reach)
        return;
    m_reach = reach;
    announce();
}

void ConnectionState::announce()
{
    // An exception let through here would reach sendWrapped() and cost its caller the answer.
    try {
        emit changed();
    } catch (...) {
        // A failing listener must not keep the others from the next change.
    }
}
