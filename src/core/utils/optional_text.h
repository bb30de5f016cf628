#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// A text that may be absent, in one pointer: a record of which a year is held
// in memory (a stock movement) keeps its optional texts here instead of in an
// optional string five times its size. A copy shares the text, which never
// changes once made, so copying a list of records copies no text; safe to
// copy and read from any thread. Absent and present-but-empty stay apart, as
// with std::optional.
class OptionalText final {
public:
    OptionalText() noexcept = default;
    // Implicit on purpose: the records' fields take plain texts as before.
    OptionalText(std::string_view text);
    OptionalText(const std::string& text) : OptionalText(std::string_view(text)) {}
    OptionalText(const char* text) : OptionalText(std::string_view(text)) {}
    OptionalText(const std::optional<std::string>& text);
    OptionalText(const std::optional<std::string_view>& text);
    OptionalText(const OptionalText& other) noexcept;
    OptionalText(OptionalText&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    OptionalText& operator=(const OptionalText& other) noexcept;
    OptionalText& operator=(OptionalText&& other) noexcept;
    ~OptionalText() { reset(); }

    bool has_value() const noexcept { return m_block != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // The text, "" when absent.
    std::string_view operator*() const noexcept;
    std::string_view value_or(std::string_view fallback) const noexcept { return has_value() ? **this : fallback; }
    void reset() noexcept;

    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept
    {
        return a.has_value() == b.has_value() && *a == *b;
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, std::string_view b) noexcept { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalText& a, const char* b) noexcept { return a == std::string_view(b); }
    friend bool operator==(const OptionalText& a, const std::string& b) noexcept { return a == std::string_view(b); }

private:
    struct Block;
    Block* m_block = nullptr;
};

// Null when absent.
void to_json(Json& json, const OptionalText& text);
std::ostream& operator<<(std::ostream& out, const OptionalText& text);
