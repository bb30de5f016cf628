/*
 * Builds a masked copy of a JSON value by walking it recursively. For each object entry the key is
 * judged first: a masked key replaces its whole value, nested content included, and other values
 * are walked in turn. Only keys decide on masking, so a text standing in an array is merely cut
 * when long, and numbers, booleans and nulls pass unchanged.
 */
#include "core/values/log_sanitizer.h"

#include <QString>
#include <QStringList>

#include <array>

namespace {

constexpr auto kMask = "<<REDACTED>>";
constexpr int kMaxTextLength = 400;
// Matched anywhere in the lower-cased key, so "accessToken" and "mySessionId" are both masked.
// Entries must be lower case to match.
constexpr std::array kMaskedWords = {"token", "password", "tenant", "secret", "authorization",
                                     "access", "sql", "stack", "url", "endpoint", "motdepasse", "mot_de_passe",
                                     "cookie", "session", "apikey", "api_key"};

// Whole parts only: these hide inside ordinary words ("shipping", "opinion",
// "statement", "author", "monkey").
constexpr std::array kMaskedParts = {"admin", "pin", "mdp", "ticket", "state", "auth", "oauth", "key"};

// "adminCode", "code-admin" and "PIN" split as "admin"/"code", "code"/"admin" and "pin".
QStringList snakeCaseParts(const QString& key)
{
    QString snake;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        // Breaks only where a capital follows a small letter: "userPIN" gives "user" and "pin",
        // while a run of capitals stays one part.
        if (c.isUpper() && i > 0 && key.at(i - 1).isLower())
            snake += QLatin1Char('_');
        snake += c.isLetterOrNumber() ? c.toLower() : QLatin1Char('_');
    }
    return snake.split(QLatin1Char('_'), Qt::SkipEmptyParts);
}

bool isMaskedKey(const std::string& key)
{
    const QString text = QString::fromStdString(key);
    const std::string lower = text.toLower().toStdString();
    for (const char* word : kMaskedWords) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    // "shipping" is a single part and so does not match "pin", whereas "user_pin" does.
    const QStringList parts = snakeCaseParts(text);
    for (const char* part : kMaskedParts) {
        if (parts.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

Json sanitize(const Json& value, int depth)
{
    // The root has depth 0, and containers are copied down to depth `kMaxJsonDepth` itself. This
    // bounds the recursion; plain values below a container at the limit are still handled.
    if (depth > kMaxJsonDepth && (value.is_object() || value.is_array()))
        return kMask; // too deep to inspect, so nothing of it is copied
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& item : value.items())
            out[item.key()] = isMaskedKey(item.key()) ? Json(kMask) : sanitize(item.value(), depth + 1);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value)
            out.push_back(sanitize(element, depth + 1));
        return out;
    }
    if (value.is_string()) {
        // Cut on characters, not bytes, so a multi-byte letter is never split.
        const QString text = QString::fromStdString(value.get_ref<const std::string&>());
        if (text.size() > kMaxTextLength)
            return (text.left(kMaxTextLength) + QStringLiteral("...")).toStdString();
    }
    return value;
}

} // namespace

Json LogSanitizer::sanitizeForLog(const Json& value)
{
    return sanitize(value, 0);
}
