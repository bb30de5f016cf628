#pragma once

#include "widgets/rounded_panel.h"

#include <QIcon>

class QLabel;

// One count of the outgoing queue: its icon in a circle tinted with the
// card's colour, its label and the count in bold.
class QueueMetricCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueMetricCard)

public:
    QueueMetricCard(const QString& label, const QIcon& icon, const QColor& color, QWidget* parent = nullptr);

    void setCount(qint64 count);
    QString countText() const;

private:
    QLabel* m_count;
};
