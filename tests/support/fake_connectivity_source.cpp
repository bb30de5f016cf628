/*
 * Registers itself with NetworkService so that a test decides the connectivity state, its changes
 * and its failures.
 */
#include "support/fake_connectivity_source.h"

#include "core/network/network_service.h"

#include <stdexcept>

FakeConnectivitySource::FakeConnectivitySource(bool connected)
    : connected(connected)
{
    NetworkService::instance().setConnectivitySourceForTesting(this);
}

bool FakeConnectivitySource::hasConnectivity() const
{
    if (failing)
        throw std::runtime_error("connectivity check failed");
    return connected;
}

void FakeConnectivitySource::change(bool nowConnected)
{
    // Stored before the signal, so that a directly connected slot that calls `hasConnectivity`
    // reads the new state.
    connected = nowConnected;
    emit connectivityChanged();
}
