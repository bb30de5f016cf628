#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

// The round cart button of the products screen with the cart's item count as
// a badge over its top-right corner ("99+" from 100 on, none at 0).
class CartBadgeButton final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CartBadgeButton)

public:
    static constexpr int kDiameter = 38;
    // How far the badge reaches beyond the circle's top and right edges.
    static constexpr int kBadgeOverlap = 4;

    CartBadgeButton(int count, std::function<void()> onPressed, QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    // What the badge shows: the count below 100, else "99+"; empty at 0 or below.
    static QString badgeText(int count);

    QToolButton* button() const { return m_button; }
    QLabel* badge() const { return m_badge; }

private:
    void placeBadge();

    int m_count = 0;
    QToolButton* m_button = nullptr;
    QLabel* m_badge = nullptr;
};
