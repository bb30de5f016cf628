/*
 * Brings texts to one form so that they can be compared as keys. Trimming works on views and
 * lower-casing on a copy; the keyNorm overloads combine the two, and keyNormView copies only when
 * it meets a capital. Only ASCII is touched, so the result does not depend on the locale.
 */
#include "core/utils/key_text.h"

#include <algorithm>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::string_view keyTrimView(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string keyTrim(std::string_view text)
{
    return std::string(keyTrimView(text));
}

std::string keyLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string keyNorm(std::string_view text)
{
    return keyTrim(keyLower(text));
}

std::string keyNorm(const std::string& text)
{
    return keyNorm(std::string_view(text));
}

// An absent text and a blank one both give "", so they compare as the same key.
std::string keyNorm(const std::optional<std::string>& text)
{
    return text ? keyNorm(std::string_view(*text)) : std::string();
}

std::string keyNorm(const OptionalText& text)
{
    return keyNorm(*text);
}

// " AB12 " is trimmed to "AB12", then written to `scratch` as "ab12"; " ab12 " gives a view into
// `text` and leaves `scratch` alone. The caller must keep both alive while it uses the view.
std::string_view keyNormView(std::string_view text, std::string& scratch)
{
    const std::string_view trimmed = keyTrimView(text);
    if (std::none_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return trimmed;
    scratch = keyLower(trimmed);
    return scratch;
}
