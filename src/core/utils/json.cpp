/*
 * Turns JSON text into a tree or into one of three refusals. Each reader ends in parseJsonWithin,
 * which checks the size first and then lets the library send its parse events to a builder that
 * counts open containers while it fills the result. The readers differ in how a refusal reaches
 * the caller: a discarded value, a reason written through a pointer, or an exception carrying the
 * code.
 */
#include "core/utils/json.h"
#include "core/utils/json_within.h"

#include <stdexcept>

namespace {

// The library's tree builder with a depth count: parsing stops at the first
// container past the cap, before anything deeper exists.
class DepthCappedBuilder final : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    explicit DepthCappedBuilder(Json& root)
        : json_sax_dom_parser(root, false)
    {
    }

    // These hide the base functions rather than override them: sax_parse is a template on the
    // handler's type, so they run only when it is given a DepthCappedBuilder pointer. When enter()
    // gives false the base never creates the container, and the parse ends.
    bool start_object(std::size_t elements) { return enter() && json_sax_dom_parser::start_object(elements); }
    bool start_array(std::size_t elements) { return enter() && json_sax_dom_parser::start_array(elements); }
    bool end_object()
    {
        --m_depth;
        return json_sax_dom_parser::end_object();
    }
    bool end_array()
    {
        --m_depth;
        return json_sax_dom_parser::end_array();
    }

    bool tooDeep() const { return m_tooDeep; }

private:
    // Siblings do not add up, since each end event takes one off: [[],[]] reaches depth 2. Depth
    // 256 passes, and the 257th open container is refused.
    bool enter()
    {
        m_tooDeep = ++m_depth > kMaxJsonDepth;
        return !m_tooDeep;
    }

    int m_depth = 0;
    bool m_tooDeep = false;
};

} // namespace

// Out of line: the parser's templates are then instantiated here once, not in every file that
// reads JSON text.
Json parseJsonCapped(std::string_view text, JsonRefusal* refusal)
{
    return parseJsonWithin(text, kMaxJsonTextBytes, refusal);
}

Json parseJsonWithin(std::string_view text, std::size_t maxBytes, JsonRefusal* refusal)
{
    JsonRefusal reason = JsonRefusal::None;
    Json result;
    if (text.size() > maxBytes) {
        reason = JsonRefusal::TooLarge;
    } else {
        DepthCappedBuilder builder(result);
        if (!Json::sax_parse(text.begin(), text.end(), &builder))
            reason = builder.tooDeep() ? JsonRefusal::TooDeep : JsonRefusal::Invalid;
    }
    // The builder fills `result` as it goes, so a failed parse can leave half a tree there; it
    // must not reach the caller.
    if (reason != JsonRefusal::None)
        result = Json(Json::value_t::discarded);
    if (refusal != nullptr)
        *refusal = reason;
    return result;
}

Json parseJsonLenient(const std::string& text)
{
    return parseJsonCapped(text);
}

Json parseJsonChecked(std::string_view text)
{
    JsonRefusal refusal = JsonRefusal::None;
    Json result = parseJsonCapped(text, &refusal);
    if (refusal != JsonRefusal::None)
        throw std::runtime_error(jsonRefusalCode(refusal));
    return result;
}

const char* jsonRefusalCode(JsonRefusal refusal)
{
    switch (refusal) {
    case JsonRefusal::None:
        return "";
    case JsonRefusal::Invalid:
        return "INVALID_JSON";
    case JsonRefusal::TooDeep:
        return "JSON_TOO_DEEP";
    case JsonRefusal::TooLarge:
        return "JSON_TOO_LARGE";
    }
    return "INVALID_JSON";
}

bool isTrue(const Json& map, const char* key)
{
    // find gives end() when `map` is not an object, so an array or a discarded value reads as
    // false.
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

Json optionalJson(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}
