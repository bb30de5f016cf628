/*
 * Decides which server origin and outside check address the program uses. A replacement from the
 * command line, the environment or a test is checked first, then stored in one shared Addresses
 * object. The getters read that object on each call and fall back to the constants while a field
 * is empty. addCommandLineOption() has to run before the parser processes its arguments and
 * applySetting() after that, or the options are not seen.
 */
#include "core/network/server_address.h"

#include "core/logging/sync_file_logger.h"
#include "core/utils/json.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <QCommandLineParser>
#include <QDebug>
#include <QHostAddress>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <utility>

// Has no trailing slash, because apiBase() joins it to kApiPath as plain text and the path brings
// its own.
const QString ServerAddress::kOrigin = QStringLiteral("https://api.tiravend.app");
const QString ServerAddress::kApiPath = QStringLiteral("/api/v1");
const QString ServerAddress::kOutsideCheckUrl = QStringLiteral("https://check.tiravend.app/generate_204");
// Written without dashes, as QCommandLineOption expects; givenValue() adds them back for messages.
const QString ServerAddress::kOptionName = QStringLiteral("server-url");
const char* const ServerAddress::kEnvironmentVariable = "TIRAVEND_SERVER_URL";
const QString ServerAddress::kCheckOptionName = QStringLiteral("check-url");
const char* const ServerAddress::kCheckEnvironmentVariable = "TIRAVEND_CHECK_URL";

namespace {

// An empty field means that no replacement is in use and the constant applies.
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
    // QHostAddress only parses literal addresses and looks no name up, so a host name other than
    // localhost counts as another machine even if it resolves to this one.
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

// `kept` names what stays in use: "the server <origin>" or "the check address <url>".
void reportRefusal(const QString& source, const QString& value, const QString& reason, const QString& kept)
{
    const QString shown = shownValue(value);
    qWarning().noquote() << QStringLiteral("SERVER_URL_REFUSED: %1 \"%2\" is not used (%3); %4 stays in use")
                                .arg(source, shown, reason, kept);
    SyncFileLogger::logFailure({{"event", "SERVER_URL_REFUSED"},
                                {"source", toStd(source)},
                                {"value", toStd(shown)},
                                {"reason", toStd(reason)},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

} // namespace

namespace {

// The rule both addresses share: https to any host, http to this machine only,
// no user part; `withPath` lets a path and a query through.
ServerAddress::Parsed parseAddress(const QString& text, bool withPath)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {{}, QStringLiteral("empty address")};
    const QUrl url(trimmed, QUrl::StrictMode);
    const bool https = url.scheme() == QLatin1String("https");
    // Text without a scheme is refused here too: "localhost:8080" parses with "localhost" as its
    // scheme, which is neither http nor https.
    if (!url.isValid() || (!https && url.scheme() != QLatin1String("http")) || url.host().isEmpty())
        return {{}, QStringLiteral("not an http:// or https:// address")};
    if (!url.userInfo().isEmpty() || trimmed.section(QLatin1Char('/'), 2, 2).contains(QLatin1Char('@')))
        return {{}, QStringLiteral("a user part is not allowed")};
    if (url.hasFragment())
        return {{}, QStringLiteral("a path, query or fragment is not allowed")};
    // A lone "/" after the host is what many people type; it names no path.
    if (!withPath && ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery()))
        return {{}, QStringLiteral("a path, query or fragment is not allowed")};
    if (!https && !isLoopbackHost(url.host()))
        return {{}, QStringLiteral("http:// is only allowed for this machine (127.0.0.0/8, ::1, localhost)")};
    if (withPath)
        return {url.toString(QUrl::FullyEncoded), {}};

    // Rebuilt from three parts only, which drops a lone trailing slash that would otherwise be
    // doubled when a path is appended.
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    // port() is -1 when no port was written, and setting -1 leaves the port out of the result.
    origin.setPort(url.port());
    return {origin.toString(QUrl::FullyEncoded), {}};
}

// The option's value when given, else the environment's; nothing when neither is set.
std::optional<std::pair<QString, QString>> givenValue(
    const QCommandLineParser& parser, const QString& option, const char* variable)
{
    // An option that is present wins even if its value is refused later: the environment is not
    // tried next. When it is repeated, its last value counts.
    if (parser.isSet(option))
        return std::pair{QStringLiteral("--") + option, parser.value(option)};
    // A variable set to nothing still counts as given, so it is reported as an empty address
    // instead of being ignored.
    if (qEnvironmentVariableIsSet(variable))
        return std::pair{QString::fromLatin1(variable), qEnvironmentVariable(variable)};
    return std::nullopt;
}

} // namespace

ServerAddress::Parsed ServerAddress::parseOrigin(const QString& text)
{
    return parseAddress(text, false);
}

ServerAddress::Parsed ServerAddress::parseCheckUrl(const QString& text)
{
    return parseAddress(text, true);
}

void ServerAddress::addCommandLineOption(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(kOptionName,
        QStringLiteral("Back-office server origin (https://host[:port], or http:// to this machine). "
                       "Default %1; also read from %2.")
            .arg(kOrigin, QString::fromLatin1(kEnvironmentVariable)),
        QStringLiteral("URL")));
    parser.addOption(QCommandLineOption(kCheckOptionName,
        QStringLiteral("Outside connectivity check address (https://..., or http:// to this machine). "
                       "Default %1; also read from %2.")
            .arg(kOutsideCheckUrl, QString::fromLatin1(kCheckEnvironmentVariable)),
        QStringLiteral("URL")));
}

bool ServerAddress::applySetting(const QCommandLineParser& parser)
{
    // The check address is settled first and on its own: a refusal here neither stops the server
    // setting below nor changes the return value.
    if (const auto check = givenValue(parser, kCheckOptionName, kCheckEnvironmentVariable)) {
        const Parsed parsed = parseCheckUrl(check->second);
        if (parsed.accepted())
            addresses().outsideCheckUrl = parsed.origin;
        else
            reportRefusal(check->first, check->second, parsed.refusal, QStringLiteral("the check address ") + outsideCheckUrl());
    }
    const auto server = givenValue(parser, kOptionName, kEnvironmentVariable);
    if (!server)
        return false;
    const Parsed parsed = parseOrigin(server->second);
    if (!parsed.accepted()) {
        // origin() is read before anything is stored, so the message names the address that really
        // stays in use.
        reportRefusal(server->first, server->second, parsed.refusal, QStringLiteral("the server ") + origin());
        return false;
    }
    addresses().origin = parsed.origin;
    return true;
}

QString ServerAddress::origin()
{
    // Only a reference to the stored text is taken; the caller receives a copy, which a later
    // replacement does not change.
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
        // Stricter than parseOrigin(): even a lone "/" is refused, because the text is stored as
        // given and apiBase() would then produce "//api/v1".
        if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment())
            throw std::invalid_argument("TEST_ADDRESS_NOT_AN_ORIGIN");
    }
    // Reached only once the checks have passed, so a throw leaves the previous origin in place.
    addresses().origin = origin;
}

void ServerAddress::setOutsideCheckUrlForTesting(const QString& url)
{
    // The returned URL is not needed: the call is made for its exception, and the text itself is
    // stored.
    if (!url.isEmpty())
        requireLoopback(url);
    addresses().outsideCheckUrl = url;
}
