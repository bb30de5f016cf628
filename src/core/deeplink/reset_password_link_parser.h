#pragma once

#include "core/deeplink/reset_password_deep_link.h"

#include <QString>

#include <optional>

// Reads reset-password links in every shape the e-mails and the platforms
// produce: the app schemes ("tiravend", "valdrino-tiravend"), web links on
// the back office's host or a subdomain of it, "intent" links, and links
// wrapped in another link's query. Links come from outside: their length and
// nesting are capped, and a nested address is only read, never opened.
class ResetPasswordLinkParser {
public:
    static constexpr qsizetype kMaxLinkLength = 4096;
    static constexpr int kMaxNesting = 4;

    ResetPasswordLinkParser() = delete;

    // Nothing for a blank, unreadable, foreign or token-less text, or one
    // whose token or e-mail holds a malformed percent escape.
    static std::optional<ResetPasswordDeepLink> parse(const std::optional<QString>& raw);

    static QString _firstNonEmpty(std::initializer_list<std::optional<QString>> values);
    static QString _extractFromFragment(const QString& fragment, const QString& key);
};
