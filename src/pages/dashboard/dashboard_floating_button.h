#pragma once

#include <QAbstractButton>

// The round assistant button at the bottom right of the dashboard body: 64
// across, 18 from the right edge and 22 from the bottom, a diagonal gradient
// from the primary to the secondary colour under a head-and-mind icon. It
// follows its parent's size and opens the assistant chat.
class DashboardFloatingButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardFloatingButton)

public:
    static constexpr int kDiameter = 64;
    static constexpr int kRight = 18;
    static constexpr int kBottom = 22;

    explicit DashboardFloatingButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};
