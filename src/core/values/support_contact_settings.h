#pragma once

#include <QString>
#include <QUrl>

// Where users reach the maker: web site, support e-mail, support telephone
// (spaced for display, digits only for the messaging link) and the messaging
// service's web link host. Every outside link of the help screens is built
// here from these values alone, its texts percent-encoded.
class SupportContactSettings final {
public:
    SupportContactSettings() = delete;

    static const QString webSite;
    static const QString email;
    static const QString phoneDisplay;
    static const QString phoneDigits;
    static const QString messagingWebHost;

    // The maker's site followed by `path` ("/tiravend/guide"...).
    static QUrl sitePage(const QString& path);
    static QUrl guideUrl();
    static QUrl downloadsUrl();
    static QUrl manualUrl();
    // "mailto:" and the support address; a subject when one is given.
    static QUrl mailUrl(const QString& subject = {});
    // The messaging link to the support number; a prefilled text when one is given.
    static QUrl messagingUrl(const QString& text = {});
    // The messaging application's own link ("whatsapp://send") to the support
    // number; a prefilled text when one is given.
    static QUrl messagingAppUrl(const QString& text = {});
};
