/*
 * Turns the raw body of an account answer into a JSON object and picks out of it the data and the
 * text to show. Callers decode first, then pass the same map to the message and data readers;
 * those two never throw on a missing key, they fall back to an empty text or to the whole map.
 */
#include "core/auth/auth_answer.h"

#include "core/utils/value_text.h"

#include <optional>

namespace {

// Texts and numbers in their text form; anything else is not a message.
std::optional<QString> scalarText(const Json& value)
{
    if (value.is_string() || value.is_number())
        return toQt(valueText(value)).trimmed();
    if (value.is_boolean())
        return QString::fromLatin1(value.get<bool>() ? "true" : "false");
    // A nested object or array becomes its JSON text, so a message may be raw JSON. Null gives no
    // text.
    if (value.is_structured())
        return toQt(value.dump()).trimmed();
    return std::nullopt;
}

// A validation answer such as {"email": ["..."]} gives its first error text.
std::optional<QString> firstTextOfObject(const Json& object)
{
    for (const auto& [key, value] : object.items()) {
        if (value.is_array()) {
            // Blank entries are passed over: {"email": [], "nom": ["", "Requis"]} gives "Requis".
            for (const Json& element : value) {
                const auto text = scalarText(element);
                if (text && !text->isEmpty())
                    return text;
            }
            continue;
        }
        const auto text = scalarText(value);
        if (text && !text->isEmpty())
            return text;
    }
    return std::nullopt;
}

} // namespace

Json AuthAnswer::_decodeBody(const std::string& body)
{
    // A blank body counts as an empty object, so the caller can still judge the answer by its
    // status.
    if (QString::fromStdString(body).trimmed().isEmpty())
        return Json::object();
    Json decoded = parseJsonLenient(body);
    if (decoded.is_discarded())
        throw AuthFormatError("La reponse nest pas du JSON valide.");
    if (!decoded.is_object())
        throw AuthFormatError("La reponse nest pas un objet JSON.");
    return decoded;
}

Json AuthAnswer::_extractData(const Json& map)
{
    const auto it = map.find("data");
    if (it != map.end() && it->is_object())
        return *it;
    return map;
}

QString AuthAnswer::_extractBackendMessage(const Json& map)
{
    // The order is the priority, and a key without usable text does not end the search:
    // {"message": "", "error": "Refus"} gives "Refus". A bare number directly under a key is
    // ignored, and of an array just the first element is tried.
    for (const char* key : {"message", "error", "code", "errors"}) {
        const auto it = map.find(key);
        if (it == map.end())
            continue;
        const Json& value = *it;
        if (value.is_string()) {
            const QString text = toQt(value.get<std::string>()).trimmed();
            if (!text.isEmpty())
                return text;
        } else if (value.is_object() && !value.empty()) {
            if (const auto text = firstTextOfObject(value))
                return *text;
        } else if (value.is_array() && !value.empty()) {
            const auto text = scalarText(value.front());
            if (text && !text->isEmpty())
                return *text;
        }
    }
    return {};
}

bool AuthAnswer::_looksLikeSessionActive(const QString& message)
{
    const QString upper = message.toUpper();
    return upper.contains(QLatin1String("SESSION")) || upper.contains(QLatin1String("ALREADY ACTIVE"))
        || upper.contains(QLatin1String("DEJA CONNECT"));
}
