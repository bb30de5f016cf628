#include "core/network/server_address.h"

#include "core/logging/sync_file_logger.h"
#include "core/utils/json.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <QCommandLineParser>
#include <QDebug>
#include <QHostAddress>
#include <QUrl>

#include <stdexcept>

const QString ServerAddress::kOrigin = QStringLiteral("https://api.tiravend.app");
const QString ServerAddress::kApiPath = QStringLiteral("/api/v1");
const QString ServerAddress::kOutsideCheckUrl = QStringLiteral("https://check.tiravend.app/generate_204");
const QString ServerAddress::kOptionName = QStringLiteral("server-url");
const char* const ServerAddress::kEnvironmentVariable = "TIRAVEND_SERVER_URL";

namespace {

struct Addresses {
    QString origin;
    QString outsideCheckUrl;
};

Addresses& addresses()
{
    return processInstance<Addresses>();
}

bool isLoopbackHost(const QString& host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// A test must never reach a machine other than this one.
QUrl requireLoopback(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const bool webScheme = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!url.isValid() || !webScheme || !isLoopbackHost(url.host()) || !url.userInfo().isEmpty())
        throw std::invalid_argument("TEST_ADDRESS_NOT_LOOPBACK");
    return url;
}

// The value as it may be shown: a password written into it is left out.
QString shownValue(const QString& text)
{
    const QUrl url(text);
    return url.password().isEmpty() ? text : url.toString(QUrl::RemovePassword);
}

void reportRefusal(const QString& source, const QString& value, const QString& reason)
{
    const QString shown = shownValue(value);
    qWarning().noquote() << QStringLiteral("SERVER_URL_REFUSED: %1 \"%2\" is not used (%3); the server stays %4")
                                .arg(source, shown, reason, ServerAddress::origin());
    SyncFileLogger::logFailure({{"event", "SERVER_URL_REFUSED"},
                                {"source", toStd(source)},
                                {"value", toStd(shown)},
                                {"reason", toStd(reason)},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

} // namespace

ServerAddress::Parsed ServerAddress::parseOrigin(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {{}, QStringLiteral("empty address")};
    const QUrl url(trimmed, QUrl::StrictMode);
    const bool https = url.scheme() == QLatin1String("https");
    if (!url.isValid() || (!https && url.scheme() != QLatin1String("http")) || url.host().isEmpty())
        return {{}, QStringLiteral("not an http:// or https:// address")};
    if (!url.userInfo().isEmpty() || trimmed.section(QLatin1Char('/'), 2, 2).contains(QLatin1Char('@')))
        return {{}, QStringLiteral("a user part is not allowed")};
    // A lone "/" after the host is what many people type; it names no path.
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return {{}, QStringLiteral("a path, query or fragment is not allowed")};
    if (!https && !isLoopbackHost(url.host()))
        return {{}, QStringLiteral("http:// is only allowed for this machine (127.0.0.0/8, ::1, localhost)")};

    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return {origin.toString(QUrl::FullyEncoded), {}};
}

void ServerAddress::addCommandLineOption(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(kOptionName,
        QStringLiteral("Back-office server origin (https://host[:port], or http:// to this machine). "
                       "Default %1; also read from %2.")
            .arg(kOrigin, QString::fromLatin1(kEnvironmentVariable)),
        QStringLiteral("URL")));
}

bool ServerAddress::applySetting(const QCommandLineParser& parser)
{
    QString source;
    QString value;
    if (parser.isSet(kOptionName)) {
        source = QStringLiteral("--") + kOptionName;
        value = parser.value(kOptionName);
    } else if (qEnvironmentVariableIsSet(kEnvironmentVariable)) {
        source = QString::fromLatin1(kEnvironmentVariable);
        value = qEnvironmentVariable(kEnvironmentVariable);
    } else {
        return false;
    }
    const Parsed parsed = parseOrigin(value);
    if (!parsed.accepted()) {
        reportRefusal(source, value, parsed.refusal);
        return false;
    }
    addresses().origin = parsed.origin;
    return true;
}

QString ServerAddress::origin()
{
    const QString& origin = addresses().origin;
    return origin.isEmpty() ? kOrigin : origin;
}

QString ServerAddress::apiBase()
{
    return origin() + kApiPath;
}

QString ServerAddress::outsideCheckUrl()
{
    const QString& url = addresses().outsideCheckUrl;
    return url.isEmpty() ? kOutsideCheckUrl : url;
}

void ServerAddress::setOriginForTesting(const QString& origin)
{
    if (!origin.isEmpty()) {
        const QUrl url = requireLoopback(origin);
        if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment())
            throw std::invalid_argument("TEST_ADDRESS_NOT_AN_ORIGIN");
    }
    addresses().origin = origin;
}

void ServerAddress::setOutsideCheckUrlForTesting(const QString& url)
{
    if (!url.isEmpty())
        requireLoopback(url);
    addresses().outsideCheckUrl = url;
}
