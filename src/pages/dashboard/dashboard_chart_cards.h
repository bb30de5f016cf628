#pragma once

#include "core/utils/json.h"

#include <QString>

class QWidget;

// The two chart cards of the dashboard: the 30-day revenue trend and the
// split of receipts by payment method, or their empty messages.
class DashboardChartCards {
public:
    DashboardChartCards() = delete;

    static QWidget* revenueCard(const Json& kpis, const QString& currency, QWidget* parent);
    static QWidget* paymentSplitCard(const Json& kpis, QWidget* parent);
};
