/*
 * Turns one outside text into a token, an e-mail and the link that carried them, or into nothing.
 * parseAt checks the text, splits it into scheme, host, path and query, then follows one route for
 * intent links and another for app and web links. The second route first calls parseAt again on
 * links held in the query, so a usable inner link wins over the outer link's own token. Both
 * routes finish in linkWith, which decodes the token and refuses a blank one.
 */
#include "core/deeplink/reset_password_link_parser.h"

#include "core/network/server_address.h"

#include <QStringDecoder>

#include <utility>
#include <vector>

namespace {

const QStringList kAppSchemes{QStringLiteral("tiravend"), QStringLiteral("valdrino-tiravend")};
const char* const kNestedLinkKeys[] = {"url", "link", "deeplink", "deep_link", "redirect", "redirect_to"};

using Query = std::vector<std::pair<QString, QString>>;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict percent-decoding: a malformed escape or bytes that are not UTF-8 make the text unusable.
std::optional<QString> percentDecode(const QString& text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        // Two characters must follow the '%': "%4" has size 2, so 0 + 2 >= 2 refuses it, while
        // "%41" passes.
        if (i + 2 >= in.size())
            return std::nullopt;
        const int high = hexValue(in[i + 1]);
        const int low = hexValue(in[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Bytes are gathered first and decoded as UTF-8 afterwards, since one character may span
        // several escapes: %C3 gives 12 * 16 + 3 = 195, the first half of an "é".
        out.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily; storing the result in a QString runs it, so hasError() must be
    // asked after this line.
    QString decoded = decoder.decode(out);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// Query entries decoded once ("+" is a space); the first of a repeated key wins.
std::optional<Query> readQuery(const QUrl& uri)
{
    Query entries;
    // Split while still encoded, so %26 or %3D inside a value is not taken for a separator.
    const QString query = uri.query(QUrl::FullyEncoded);
    for (const QString& piece : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        QString key = equals < 0 ? piece : piece.left(equals);
        QString value = equals < 0 ? QString() : piece.mid(equals + 1);
        // '+' is replaced before decoding, so "a%2Bb+c" becomes "a+b c" and an escaped plus
        // survives.
        const auto decodedKey = percentDecode(key.replace(QLatin1Char('+'), QLatin1Char(' ')));
        const auto decodedValue = percentDecode(value.replace(QLatin1Char('+'), QLatin1Char(' ')));
        if (!decodedKey || !decodedValue)
            return std::nullopt;
        entries.emplace_back(*decodedKey, *decodedValue);
    }
    return entries;
}

std::optional<QString> queryValue(const Query& query, const QString& key)
{
    for (const auto& [name, value] : query) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

QString serverHost()
{
    return QUrl(ServerAddress::apiBase()).host().toLower();
}

// Expects an e-mail already decoded by the caller, but decodes the token itself; a token taken
// from the query or the path is thus decoded twice.
std::optional<ResetPasswordDeepLink> linkWith(const QString& token, const QString& email, const QUrl& uri)
{
    const auto decoded = percentDecode(token);
    if (!decoded || decoded->trimmed().isEmpty())
        return std::nullopt;
    return ResetPasswordDeepLink{decoded->trimmed(), email, uri};
}

std::optional<ResetPasswordDeepLink> parseAt(const std::optional<QString>& raw, int depth)
{
    // The outer link has depth 0, so depths 0 to 4 are read and a fifth nested level is refused.
    if (!raw || depth > ResetPasswordLinkParser::kMaxNesting)
        return std::nullopt;
    const QString text = raw->trimmed();
    if (text.isEmpty() || text.size() > ResetPasswordLinkParser::kMaxLinkLength)
        return std::nullopt;
    // QUrl would quietly re-encode a malformed escape; an outside link with one is refused.
    if (!percentDecode(text))
        return std::nullopt;
    const QUrl uri(text, QUrl::TolerantMode);
    if (!uri.isValid() || uri.scheme().isEmpty())
        return std::nullopt;

    const QString scheme = uri.scheme().toLower();
    const QString host = uri.host().toLower();
    const QString lowerPath = uri.path(QUrl::FullyDecoded).toLower();
    const auto query = readQuery(uri);
    if (!query)
        return std::nullopt;
    QStringList segments;
    for (const QString& segment : uri.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const auto decoded = percentDecode(segment);
        if (!decoded)
            return std::nullopt;
        segments.append(*decoded);
    }
    const auto segmentIs = [&segments](qsizetype index, const char* word) {
        return segments.size() > index && segments[index].toLower() == QLatin1String(word);
    };

    if (scheme == QLatin1String("intent")) {
        const QString fragment = uri.fragment(QUrl::FullyEncoded);
        // The query wins over the fragment; the fragment "Intent;S.token=abc;end" yields "abc".
        const QString token = ResetPasswordLinkParser::_firstNonEmpty(
            {queryValue(*query, QStringLiteral("token")),
             ResetPasswordLinkParser::_extractFromFragment(fragment, QStringLiteral("S.token"))});
        const auto email = percentDecode(ResetPasswordLinkParser::_firstNonEmpty(
            {queryValue(*query, QStringLiteral("email")),
             ResetPasswordLinkParser::_extractFromFragment(fragment, QStringLiteral("S.email"))}));
        if (!email || token.isEmpty())
            return std::nullopt;
        if (host != QLatin1String("reset-password") && !lowerPath.contains(QLatin1String("reset-password")))
            return std::nullopt;
        return linkWith(token, *email, uri);
    }

    const bool appScheme = kAppSchemes.contains(scheme);
    const QString server = serverHost();
    // The dot keeps look-alike hosts out: for server "shop.test", "a.shop.test" matches and
    // "myshop.test" does not. An empty server would equal an empty host, so it turns web links
    // off.
    const bool web = (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !server.isEmpty()
        && (host == server || host.endsWith(QLatin1Char('.') + server));
    if (!appScheme && !web)
        return std::nullopt;

    for (const char* key : kNestedLinkKeys) {
        const auto value = queryValue(*query, QString::fromLatin1(key));
        if (!value || value->trimmed().isEmpty() || value->trimmed() == text)
            continue;
        // A value that does not decode becomes an empty optional, which parseAt refuses, and the
        // loop goes on to the next key.
        const auto inner = parseAt(percentDecode(*value), depth + 1);
        if (inner && !inner->token.trimmed().isEmpty())
            return inner;
    }

    QString token = queryValue(*query, QStringLiteral("token")).value_or(QString());
    const auto email = percentDecode(queryValue(*query, QStringLiteral("email")).value_or(QString()));
    if (!email)
        return std::nullopt;
    // A query token takes precedence; otherwise /reset-password/abc gives segment 1 and
    // /password/reset/abc gives segment 2.
    if (token.isEmpty()) {
        if (segments.size() >= 2 && segmentIs(0, "reset-password"))
            token = segments[1];
        else if (segments.size() >= 3 && segmentIs(0, "password") && segmentIs(1, "reset"))
            token = segments[2];
    }
    // In an app link the word after "//" is the host, so password/reset/abc leaves only "reset"
    // and "abc" as segments.
    if (token.isEmpty() && appScheme && host == QLatin1String("password") && segments.size() >= 2
        && segmentIs(0, "reset"))
        token = segments[1];
    // A web link needs the reset path even when its query has a token; app links are not held to
    // this.
    if (web && !lowerPath.contains(QLatin1String("reset-password"))
        && !lowerPath.contains(QLatin1String("/password/reset")))
        return std::nullopt;
    return linkWith(token, *email, uri);
}

} // namespace

std::optional<ResetPasswordDeepLink> ResetPasswordLinkParser::parse(const std::optional<QString>& raw)
{
    return parseAt(raw, 0);
}

QString ResetPasswordLinkParser::_firstNonEmpty(std::initializer_list<std::optional<QString>> values)
{
    for (const auto& value : values) {
        if (value && !value->trimmed().isEmpty())
            return value->trimmed();
    }
    return {};
}

QString ResetPasswordLinkParser::_extractFromFragment(const QString& fragment, const QString& key)
{
    if (fragment.isEmpty())
        return {};
    for (const QString& piece : fragment.split(QLatin1Char(';'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        // At least one character must precede '='; the value keeps later ones, so "S.token=ab="
        // gives "ab=".
        if (equals >= 1 && piece.left(equals) == key)
            return piece.mid(equals + 1);
    }
    return {};
}
