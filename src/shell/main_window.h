#pragma once

#include <QMainWindow>

class NavigationStack;
enum class NavigationEvent;

// The program's one top-level window. It holds the root navigation stack,
// which the application globals name and the navigation guard observes.
class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget* parent = nullptr);

    NavigationStack* navigator() const { return m_navigator; }

private:
    // Tells the stock rebuild scheduling which screen the user moved to.
    void reportNavigation(NavigationEvent event);

    NavigationStack* m_navigator;
};
