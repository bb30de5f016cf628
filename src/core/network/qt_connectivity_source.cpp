/*
 * Loads a Qt backend that can report reachability, forwards its changes as connectivityChanged(),
 * and answers hasConnectivity() from its current state.
 */
#include "core/network/qt_connectivity_source.h"

#include <QNetworkInformation>

QtConnectivitySource::QtConnectivitySource()
{
    m_loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    // Without a backend nothing is connected: no change is signalled and hasConnectivity() keeps
    // answering true.
    if (!m_loaded)
        return;
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
        &ConnectivitySource::connectivityChanged);
}

bool QtConnectivitySource::hasConnectivity() const
{
    if (!m_loaded || QNetworkInformation::instance() == nullptr)
        return true;
    return QNetworkInformation::instance()->reachability() != QNetworkInformation::Reachability::Disconnected;
}
