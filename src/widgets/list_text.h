#pragma once

#include <QString>

#include <string>

// Text keys of the list screens, lower-cased as Qt does it, with a fast path
// for plain ASCII (most names, codes and phone numbers).
namespace ListText {
std::string lower(const std::string& text);
std::string trimmedLower(const std::string& text);
// The lower-cased name as a QString, for sorting by character codes.
QString lowerQ(const std::string& text);
} // namespace ListText
