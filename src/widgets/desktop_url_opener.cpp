/*
 * Passes the address to QDesktopServices and returns its answer unchanged.
 */
#include "widgets/desktop_url_opener.h"

#include <QDesktopServices>

bool DesktopUrlOpener::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
