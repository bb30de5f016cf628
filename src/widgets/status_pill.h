#pragma once

#include "widgets/rounded_panel.h"

class QLabel;

// A rounded pill tinted with the primary colour: a small icon and a small bold label.
class StatusPill final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusPill)

public:
    StatusPill(const QString& label, const QIcon& icon, QWidget* parent = nullptr);

    // Gives `panel` the pill's look with `lead` (an icon, a spinner...) before
    // the label; answers the label.
    static QLabel* dress(RoundedPanel* panel, QWidget* lead, const QString& label);

    void setContent(const QString& label, const QIcon& icon);
    QString label() const;

private:
    QLabel* m_icon;
    QLabel* m_label;
};
