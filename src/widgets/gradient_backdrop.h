#pragma once

#include <QWidget>

// The entry screens' background: a light vertical gradient of the theme's
// primary colour into the surface, with two soft discs.
class GradientBackdrop final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GradientBackdrop)

public:
    explicit GradientBackdrop(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
