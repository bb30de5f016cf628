/*
 * Composes the outside links of the help screens from a few constants. Page links join the site
 * and a path, while the mail and messaging links append an optional text that `encoded` has made
 * fit for a query. An empty text leaves the parameter out altogether.
 */
#include "core/values/support_contact_settings.h"

// These are built during static initialization, so static objects of other source files must not
// rely on them in their own constructors.
const QString SupportContactSettings::webSite = QStringLiteral("https://www.valdrino.com");
const QString SupportContactSettings::email = QStringLiteral("support@valdrino.com");
const QString SupportContactSettings::phoneDisplay = QStringLiteral("+243 970 000 111");
const QString SupportContactSettings::phoneDigits = QStringLiteral("243970000111");
const QString SupportContactSettings::messagingWebHost = QStringLiteral("https://wa.me");

namespace {

QString encoded(const QString& text)
{
    // Percent-encoding yields plain ASCII, so Latin-1 loses nothing. Without it an "&" in the text
    // would start a new parameter; "a&b" becomes "a%26b".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QUrl SupportContactSettings::sitePage(const QString& path)
{
    // The path needs its leading slash, as nothing is put between it and the site. Strict mode
    // gives an invalid QUrl for a malformed address instead of repairing it.
    return QUrl(webSite + path, QUrl::StrictMode);
}

QUrl SupportContactSettings::guideUrl()
{
    return sitePage(QStringLiteral("/tiravend/guide"));
}

QUrl SupportContactSettings::downloadsUrl()
{
    return sitePage(QStringLiteral("/tiravend/telechargements"));
}

QUrl SupportContactSettings::manualUrl()
{
    return sitePage(QStringLiteral("/tiravend/manuel"));
}

QUrl SupportContactSettings::mailUrl(const QString& subject)
{
    QString address = QStringLiteral("mailto:") + email;
    if (!subject.isEmpty())
        address += QStringLiteral("?subject=") + encoded(subject);
    return QUrl(address, QUrl::StrictMode);
}

QUrl SupportContactSettings::messagingUrl(const QString& text)
{
    QString address = messagingWebHost + QLatin1Char('/') + phoneDigits;
    if (!text.isEmpty())
        address += QStringLiteral("?text=") + encoded(text);
    return QUrl(address, QUrl::StrictMode);
}

QUrl SupportContactSettings::messagingAppUrl(const QString& text)
{
    QString address = QStringLiteral("whatsapp://send?phone=") + phoneDigits;
    // The number already opened the query with "?", so the text is joined by "&".
    if (!text.isEmpty())
        address += QStringLiteral("&text=") + encoded(text);
    return QUrl(address, QUrl::StrictMode);
}
