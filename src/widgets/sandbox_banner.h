#pragma once

#include <QWidget>

// The small "Demo" marker shown above a screen's content while demo mode is
// on. It reacts to nothing.
class SandboxBanner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SandboxBanner)

public:
    explicit SandboxBanner(QWidget* parent = nullptr);
};
