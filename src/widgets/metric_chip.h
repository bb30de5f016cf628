#pragma once

#include "widgets/rounded_panel.h"

class QLabel;

// A rounded pill tinted with the primary colour: "label : value".
class MetricChip final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MetricChip)

public:
    MetricChip(const QString& label, const QString& value, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString text() const;

private:
    QString m_labelText;
    QLabel* m_label;
};
