#pragma once

#include <QObject>

// The platform's report on network interfaces: whether there is any network at
// all, and a signal when that may have changed. It contacts no server.
class ConnectivitySource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ConnectivitySource() override = default;

    // False only when the platform says there is no network; may throw.
    virtual bool hasConnectivity() const = 0;

signals:
    void connectivityChanged();
};
