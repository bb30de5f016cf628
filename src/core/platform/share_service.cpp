/*
 * Holds the one installed share service and owns it through a unique_ptr; installing another
 * destroys the former, so references from installed() must not be kept across install().
 */
#include "core/platform/share_service.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

namespace {

struct InstalledShareService {
    std::unique_ptr<ShareService> service;
};

InstalledShareService& installedServiceSlot()
{
    return processInstance<InstalledShareService>();
}

} // namespace

ShareService& ShareService::installed()
{
    if (!installedServiceSlot().service)
        throw std::runtime_error("SHARE_SERVICE_UNAVAILABLE");
    return *installedServiceSlot().service;
}

void ShareService::install(std::unique_ptr<ShareService> service)
{
    installedServiceSlot().service = std::move(service);
}
