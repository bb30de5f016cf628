#pragma once

#include "core/utils/json.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The text sections of the dashboard, each built from the figures alone: the
// date pill, the key-figure grid, the insights, the recent sales and the
// records still waiting for synchronisation.
class DashboardSections {
public:
    DashboardSections() = delete;

    static constexpr int kMaxInsights = 5;
    static constexpr int kRecentRows = 3;

    static QWidget* datePill(const QDate& today, QWidget* parent);
    static QWidget* kpiGrid(const Json& kpis, const QString& currency, QWidget* parent);
    static QWidget* insightsPanel(const Json& kpis, QWidget* parent);
    // `onSeeAll` opens the sales list.
    static QWidget* recentSalesPanel(const Json& kpis, const QString& currency, std::function<void()> onSeeAll,
                                     QWidget* parent);
    // Nothing (nullptr) when no counter is above 0.
    static QWidget* pendingPanel(const Json& kpis, QWidget* parent);

    // The non-blank messages as given, else the three defaults.
    static QStringList insightMessages(const Json& kpis);
};
