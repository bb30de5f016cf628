/*
 * Joins the three fields afresh on every call, caching nothing.
 */
#include "core/deeplink/reset_password_deep_link.h"

QString ResetPasswordDeepLink::key() const
{
    return token + QLatin1Char('|') + email + QLatin1Char('|') + uri.toString(QUrl::FullyEncoded);
}
