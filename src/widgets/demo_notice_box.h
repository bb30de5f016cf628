#pragma once

#include "widgets/rounded_panel.h"

// The orange box that reminds the user that the data on screen are demo data:
// an orange info icon and one bold line.
class DemoNoticeBox final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoNoticeBox)

public:
    explicit DemoNoticeBox(const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }

private:
    QString m_text;
};
