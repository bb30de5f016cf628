#pragma once

#include <QString>

#include <functional>

// Core services ask for a change of screen here; the shell installs the
// handler once its root navigation stack exists (core has no widgets).
class RouteRequests {
public:
    // Shows `route` as the only screen; answers whether it could.
    using ShowAloneHandler = std::function<bool(const QString& route)>;

    RouteRequests() = delete;

    static void setShowAloneHandler(ShowAloneHandler handler);
    // False when no shell listens yet (no root stack) or it refused.
    static bool showAlone(const QString& route);
};
