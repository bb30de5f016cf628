#pragma once

#include "core/platform/installed_implementation.h"

#include <QUrl>

// Opens an address with the system's default handler (the external browser
// for web addresses), as the user interface provides it (the core library has
// no widgets). The user interface installs it once at start-up; tests install
// one that plays the browser.
class UrlOpener : public InstalledImplementation<UrlOpener> {
public:
    // What installed() throws while none is installed.
    static constexpr const char* kUnavailable = "URL_OPENER_UNAVAILABLE";

    virtual ~UrlOpener() = default;

    // False when the platform could not hand the address over.
    virtual bool openUrl(const QUrl& url) = 0;
};
