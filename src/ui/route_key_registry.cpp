/*
 * Keeps one process-wide table of builders and calls the matching one on each request, so screens
 * are not cached.
 */
#include "ui/route_key_registry.h"

#include "core/utils/singleton_registry.h"

RouteKeyRegistry& RouteKeyRegistry::instance()
{
    return processInstance<RouteKeyRegistry>();
}

void RouteKeyRegistry::registerScreen(const QString& routeKey, ScreenBuilder builder)
{
    if (builder)
        m_builders.insert(routeKey, std::move(builder));
    else
        m_builders.remove(routeKey);
}

bool RouteKeyRegistry::contains(const QString& routeKey) const
{
    return m_builders.contains(routeKey);
}

QWidget* RouteKeyRegistry::build(const QString& routeKey, const ScreenArgs& args) const
{
    const auto it = m_builders.constFind(routeKey);
    // No test for an empty builder is needed: `registerScreen` does not store one.
    return it == m_builders.constEnd() ? nullptr : (*it)(args);
}
