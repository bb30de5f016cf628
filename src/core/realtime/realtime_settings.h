#pragma once

#include <QString>
#include <QUrl>

// Where the realtime channel service is, as the installation sets it at
// start-up: TIRAVEND_REALTIME_KEY (the application key; none switches the
// channel off) and TIRAVEND_REALTIME_URL (such as "ws://127.0.0.1:6001";
// by default TLS on port 443 at the host of the "mt1" cluster).
class RealtimeSettings {
public:
    static constexpr auto kCluster = "mt1";
    static constexpr auto kClientName = "tiravend-qt";
    static constexpr int kProtocol = 7;

    QString key;
    QString url;

    static RealtimeSettings fromEnvironment();

    bool enabled() const { return !key.isEmpty(); }
    // The socket address "<url>/app/<key>?protocol=7&client=…&version=…&flash=false".
    // Throws std::invalid_argument "REALTIME_URL_REFUSED" for anything but
    // wss://, or ws:// to this machine (plain text would expose the channel's
    // authorisations), and "REALTIME_KEY_MISSING" without a key.
    QUrl socketUrl() const;
};
