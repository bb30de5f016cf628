/*
 * Keeps one process-wide table of page builders; an unknown name is an exception here, not a null
 * page.
 */
#include "ui/route_table.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

RouteTable& RouteTable::instance()
{
    return processInstance<RouteTable>();
}

void RouteTable::registerRoute(const QString& name, PageBuilder builder)
{
    m_builders.insert(name, std::move(builder));
}

bool RouteTable::contains(const QString& name) const
{
    return m_builders.contains(name);
}

QWidget* RouteTable::build(const QString& name) const
{
    const auto found = m_builders.constFind(name);
    // Registration stores an empty builder as given, so it is caught here before the call.
    if (found == m_builders.cend() || !*found)
        throw std::runtime_error("ROUTE_NOT_REGISTERED");
    return (*found)();
}
