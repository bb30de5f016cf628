/*
 * Forwards a route to the one installed handler and returns its answer; installing again replaces
 * the handler, and an empty one makes showAlone answer false.
 */
#include "core/platform/route_requests.h"

#include "core/utils/singleton_registry.h"

namespace {
struct Handlers {
    RouteRequests::ShowAloneHandler showAlone;
};
} // namespace

void RouteRequests::setShowAloneHandler(ShowAloneHandler handler)
{
    processInstance<Handlers>().showAlone = std::move(handler);
}

bool RouteRequests::showAlone(const QString& route)
{
    // Copy first: the handler may install another one.
    const ShowAloneHandler handler = processInstance<Handlers>().showAlone;
    return handler ? handler(route) : false;
}
