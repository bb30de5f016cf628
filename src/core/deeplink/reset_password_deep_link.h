#pragma once

#include <QString>
#include <QUrl>

// A reset-password link read from outside: the token and e-mail it carries.
struct ResetPasswordDeepLink {
    QString token; // trimmed and percent-decoded
    QString email; // percent-decoded; "" when the link has none
    QUrl uri;

    bool isValid() const { return !token.trimmed().isEmpty(); }
    // Token, e-mail and link text: the same link delivered twice has the same key.
    QString key() const;
};
