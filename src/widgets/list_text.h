#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

// Text keys of the list screens, lower-cased as Qt does it, with a fast path
// for plain ASCII (most names, codes and phone numbers).
namespace ListText {
std::string lower(const std::string& text);
std::string trimmedLower(const std::string& text);
// The lower-cased name as a QString, for sorting by character codes.
QString lowerQ(const std::string& text);
// The rows whose search text holds `query` as it is (all of them for an empty
// one), in list order; the caller lower-cases both sides.
std::vector<std::size_t> matchingRows(const std::vector<QString>& searchTexts, const QString& query);
} // namespace ListText
