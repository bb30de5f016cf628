#pragma once

#include <QMainWindow>

class NavigationStack;

// The program's one top-level window. It holds the root navigation stack,
// which the application globals name and the navigation guard observes.
class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget* parent = nullptr);

    NavigationStack* navigator() const { return m_navigator; }

private:
    NavigationStack* m_navigator;
};
