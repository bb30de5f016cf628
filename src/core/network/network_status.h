#pragma once

#include <QString>

// How far the network reaches, from nothing to the back office.
enum class NetworkStatus {
    none,     // no network interface
    local,    // a network, but the outside check fails
    internet, // the outside check answers, the back office does not
    backend,  // the back office's ping answers 200
};

// "NetworkStatus." followed by the member's name.
QString networkStatusText(NetworkStatus status);
