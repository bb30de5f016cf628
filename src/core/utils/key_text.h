#pragma once

#include "core/utils/optional_text.h"

#include <optional>
#include <string>
#include <string_view>

// Texts compared as keys (uuids, references, codes): ASCII letters lower-cased,
// ASCII blanks trimmed; other bytes are kept as they are.
std::string keyTrim(std::string_view text);
// keyTrim's text as a view into `text`.
std::string_view keyTrimView(std::string_view text);
std::string keyLower(std::string_view text);
// Lower-cased, then trimmed; "" when absent.
std::string keyNorm(std::string_view text);
std::string keyNorm(const std::string& text);
std::string keyNorm(const std::optional<std::string>& text);
std::string keyNorm(const OptionalText& text);
// keyNorm's text without a copy when `text` is already normalised (a view
// into it), else written into `scratch` (a view into that, valid until its
// next use).
std::string_view keyNormView(std::string_view text, std::string& scratch);
