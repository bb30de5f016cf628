#pragma once

#include <QObject>
#include <QPointer>

class NavigationStack;

// Names the root navigation stack for code that has no widget of its own
// (feedback, loaders, logout). It stays the same for the whole process.
class NavigatorKey final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NavigatorKey)

public:
    NavigatorKey() = default;

    // The stack, or nullptr before the window exists or after it is gone.
    NavigationStack* currentState() const;
    void attach(NavigationStack* stack);

signals:
    void attached();

private:
    QPointer<NavigationStack> m_stack;
};
