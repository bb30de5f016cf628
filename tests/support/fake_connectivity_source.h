#pragma once

#include "core/network/connectivity_source.h"

// Connectivity that the test sets. Installs itself in NetworkService.
class FakeConnectivitySource final : public ConnectivitySource {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeConnectivitySource)

public:
    explicit FakeConnectivitySource(bool connected = true);

    bool hasConnectivity() const override;

    // Sets the state and reports a change, as the platform would.
    void change(bool connected);

    bool connected;
    // The check throws, as a broken platform service would.
    bool failing = false;
};
