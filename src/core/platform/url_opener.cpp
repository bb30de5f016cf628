#include "core/platform/url_opener.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

namespace {

struct InstalledUrlOpener {
    std::unique_ptr<UrlOpener> opener;
};

InstalledUrlOpener& slot()
{
    return processInstance<InstalledUrlOpener>();
}

} // namespace

UrlOpener& UrlOpener::installed()
{
    if (!slot().opener)
        throw std::runtime_error("URL_OPENER_UNAVAILABLE");
    return *slot().opener;
}

void UrlOpener::install(std::unique_ptr<UrlOpener> opener)
{
    slot().opener = std::move(opener);
}
