#pragma once

#include "core/network/connectivity_source.h"

// Connectivity as Qt's network information backend reports it. Where no
// backend can be loaded (a headless machine, a minimal container), or the
// backend does not know, the network counts as present so that requests are
// still tried: only a definite "disconnected" silences them.
class QtConnectivitySource final : public ConnectivitySource {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtConnectivitySource)

public:
    QtConnectivitySource();

    bool hasConnectivity() const override;

private:
    bool m_loaded = false;
};
