#pragma once

#include "widgets/rounded_panel.h"

// A status pill with a small spinner and "Synchronisation...": a reload runs
// over records already shown.
class SyncBadge final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncBadge)

public:
    static constexpr const char* kText = "Synchronisation...";

    explicit SyncBadge(QWidget* parent = nullptr);
};
