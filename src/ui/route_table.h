#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>

// Named routes: each name builds a new screen with no arguments.
class RouteTable {
public:
    using PageBuilder = std::function<QWidget*()>;

    static RouteTable& instance();

    // A later registration under the same name replaces the earlier one.
    void registerRoute(const QString& name, PageBuilder builder);
    bool contains(const QString& name) const;
    // Throws "ROUTE_NOT_REGISTERED" when nothing is registered under the name.
    QWidget* build(const QString& name) const;

private:
    QHash<QString, PageBuilder> m_builders;
};
