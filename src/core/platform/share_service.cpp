#include "core/platform/share_service.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

namespace {

struct InstalledShareService {
    std::unique_ptr<ShareService> service;
};

InstalledShareService& slot()
{
    return processInstance<InstalledShareService>();
}

} // namespace

ShareService& ShareService::installed()
{
    if (!slot().service)
        throw std::runtime_error("SHARE_SERVICE_UNAVAILABLE");
    return *slot().service;
}

void ShareService::install(std::unique_ptr<ShareService> service)
{
    slot().service = std::move(service);
}
