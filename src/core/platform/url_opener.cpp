/*
 * Owns the current opener in a single slot: installed() throws until one is set, and install()
 * destroys the previous opener, ending references handed out earlier.
 */
#include "core/platform/url_opener.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

namespace {

struct InstalledUrlOpener {
    std::unique_ptr<UrlOpener> opener;
};

InstalledUrlOpener& installedOpenerSlot()
{
    return processInstance<InstalledUrlOpener>();
}

} // namespace

UrlOpener& UrlOpener::installed()
{
    if (!installedOpenerSlot().opener)
        throw std::runtime_error("URL_OPENER_UNAVAILABLE");
    return *installedOpenerSlot().opener;
}

void UrlOpener::install(std::unique_ptr<UrlOpener> opener)
{
    installedOpenerSlot().opener = std::move(opener);
}
