#pragma once

class QWidget;

// The row of four filled tiles over the figures: new sale, sales, new
// product and stock, each pushed as a plain page.
class DashboardQuickActions {
public:
    DashboardQuickActions() = delete;

    static QWidget* build(bool isOnline, QWidget* parent);
};
