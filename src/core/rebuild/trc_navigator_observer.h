#pragma once

#include <QString>

#include <optional>

// Reports every navigation of the application's page stack to the runtime
// guard. A route is given by its name, or, unnamed, by its page's class name;
// none when there is no route.
class TrcNavigatorObserver final {
public:
    static void didPush(const std::optional<QString>& pushedRoute);
    static void didPop(const std::optional<QString>& routeNowOnTop);
    static void didRemove(const std::optional<QString>& routeBelowRemoved);
    static void didReplace(const std::optional<QString>& newRoute);
};
