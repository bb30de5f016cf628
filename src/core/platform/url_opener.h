#pragma once

#include <QUrl>

#include <memory>

// Opens an address with the system's default handler (the external browser
// for web addresses), as the user interface provides it (the core library has
// no widgets). The user interface installs it once at start-up; tests install
// one that plays the browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // False when the platform could not hand the address over.
    virtual bool openUrl(const QUrl& url) = 0;

    // The installed opener; throws "URL_OPENER_UNAVAILABLE" when none is installed.
    static UrlOpener& installed();
    // Replaces the installed opener (owned from then on).
    static void install(std::unique_ptr<UrlOpener> opener);
};
