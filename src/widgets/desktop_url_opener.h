#pragma once

#include "core/platform/url_opener.h"

// Hands addresses to the desktop's default handler.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};
