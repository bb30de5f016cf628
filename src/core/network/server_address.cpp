#include "core/network/server_address.h"

#include "core/utils/singleton_registry.h"

#include <QHostAddress>
#include <QUrl>

#include <stdexcept>

const QString ServerAddress::kOrigin = QStringLiteral("https://api.tiravend.app");
const QString ServerAddress::kApiPath = QStringLiteral("/api/v1");
const QString ServerAddress::kOutsideCheckUrl = QStringLiteral("https://check.tiravend.app/generate_204");

namespace {

struct TestOverrides {
    QString origin;
    QString outsideCheckUrl;
};

TestOverrides& overrides()
{
    return processInstance<TestOverrides>();
}

// A test must never reach a machine other than this one.
QUrl requireLoopback(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const bool webScheme = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    const bool loopback = url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
    if (!url.isValid() || !webScheme || !loopback || !url.userInfo().isEmpty())
        throw std::invalid_argument("TEST_ADDRESS_NOT_LOOPBACK");
    return url;
}

} // namespace

QString ServerAddress::apiBase()
{
    const QString& origin = overrides().origin;
    return (origin.isEmpty() ? kOrigin : origin) + kApiPath;
}

QString ServerAddress::outsideCheckUrl()
{
    const QString& url = overrides().outsideCheckUrl;
    return url.isEmpty() ? kOutsideCheckUrl : url;
}

void ServerAddress::setOriginForTesting(const QString& origin)
{
    if (!origin.isEmpty()) {
        const QUrl url = requireLoopback(origin);
        if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment())
            throw std::invalid_argument("TEST_ADDRESS_NOT_AN_ORIGIN");
    }
    overrides().origin = origin;
}

void ServerAddress::setOutsideCheckUrlForTesting(const QString& url)
{
    if (!url.isEmpty())
        requireLoopback(url);
    overrides().outsideCheckUrl = url;
}
