#pragma once

#include <QWidget>

class QHBoxLayout;
class QToolButton;

// The bar at the top of a full page: a back button (tooltip "Retour") that
// asks the navigation stack to go back, the title, and actions at the right.
class PageAppBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageAppBar)

public:
    explicit PageAppBar(const QString& title, QWidget* parent = nullptr);

    // Takes ownership.
    void addAction(QWidget* action);
    QString title() const;

private:
    QHBoxLayout* m_row;
    QWidget* m_title;
};
