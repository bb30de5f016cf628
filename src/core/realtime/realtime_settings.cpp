#include "core/realtime/realtime_settings.h"

#include "core/device/device_identity_payload.h"

#include <QHostAddress>
#include <QUrlQuery>

#include <stdexcept>

namespace {

bool isLoopbackHost(const QString& host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

} // namespace

RealtimeSettings RealtimeSettings::fromEnvironment()
{
    RealtimeSettings settings;
    settings.key = qEnvironmentVariable("TIRAVEND_REALTIME_KEY").trimmed();
    settings.url = qEnvironmentVariable("TIRAVEND_REALTIME_URL").trimmed();
    if (settings.url.isEmpty())
        settings.url = QStringLiteral("wss://ws-%1.pusher.com:443").arg(QLatin1String(kCluster));
    return settings;
}

QUrl RealtimeSettings::socketUrl() const
{
    if (key.isEmpty())
        throw std::invalid_argument("REALTIME_KEY_MISSING");
    QUrl address(url, QUrl::StrictMode);
    const bool secure = address.scheme() == QLatin1String("wss");
    const bool plainLocal = address.scheme() == QLatin1String("ws") && isLoopbackHost(address.host());
    const bool bare = (address.path().isEmpty() || address.path() == QLatin1String("/")) && !address.hasQuery()
        && !address.hasFragment() && address.userInfo().isEmpty();
    if (!address.isValid() || address.host().isEmpty() || !(secure || plainLocal) || !bare)
        throw std::invalid_argument("REALTIME_URL_REFUSED");

    // Encoded here so that a key can never add a path segment or a query.
    address.setPath(QStringLiteral("/app/") + QString::fromLatin1(QUrl::toPercentEncoding(key)), QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocol));
    query.addQueryItem(QStringLiteral("client"), QLatin1String(kClientName));
    query.addQueryItem(QStringLiteral("version"), QLatin1String(DeviceIdentityPayload::appVersion));
    query.addQueryItem(QStringLiteral("flash"), QStringLiteral("false"));
    address.setQuery(query);
    return address;
}
