#pragma once

#include "core/utils/json.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

// A text held once for the whole program: every InternedText of the same text
// points at one stored copy, so a value is a pointer (copied without an
// allocation) and two values compare by address. For the few texts that a
// million records repeat, such as a movement's product key; the stored copies
// are never freed, so it is no place for texts that rarely repeat. Safe to
// make from any thread.
class InternedText final {
public:
    InternedText() = default;
    // Implicit on purpose: the records' fields take plain texts as before.
    InternedText(std::string_view text);
    InternedText(const std::string& text) : InternedText(std::string_view(text)) {}
    InternedText(const char* text) : InternedText(std::string_view(text)) {}

    const std::string& str() const;
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    bool empty() const { return m_text == nullptr; }
    std::size_t size() const { return str().size(); }

    friend bool operator==(const InternedText& a, const InternedText& b) { return a.m_text == b.m_text; }
    friend bool operator==(const InternedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const InternedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const InternedText& a, const char* b) { return a.str() == b; }

private:
    // None for "".
    const std::string* m_text = nullptr;
};

void to_json(Json& json, const InternedText& text);
std::ostream& operator<<(std::ostream& out, const InternedText& text);
