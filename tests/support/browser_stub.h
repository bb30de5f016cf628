#pragma once

#include "core/platform/url_opener.h"

#include <map>
#include <string>
#include <vector>

// Stands in for the external browser: records the addresses the program
// opens, and can fetch an address as a browser would (following a redirect),
// so a test plays the user's visit to the back office and back.
class BrowserStub final : public UrlOpener {
public:
    struct Page {
        bool reached = false; // false when the connection failed
        int status = 0;
        std::string body;
        std::multimap<std::string, std::string> headers;
        std::string header(const std::string& name) const;
    };

    explicit BrowserStub(bool opens = true) : opens(opens) {}

    // Installs a new stub and returns it (owned by the installed slot).
    static BrowserStub& install(bool opens = true);

    bool openUrl(const QUrl& url) override;

    // Blocking GET; the servers answer from their own threads.
    static Page visit(const QUrl& url, bool followRedirect = true);

    bool opens;
    std::vector<QUrl> opened;
};
