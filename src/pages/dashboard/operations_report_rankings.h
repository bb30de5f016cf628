#pragma once

#include "models/product_analysis.h"

#include <QString>
#include <QWidget>

class QBoxLayout;

// The three product ranking cards of the operations report (best sellers,
// least sold, stock priorities), five items each: side by side in the wide
// layout, stacked otherwise.
class OperationsReportRankings final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationsReportRankings)

public:
    static constexpr std::size_t kItems = 5;

    explicit OperationsReportRankings(QWidget* parent = nullptr);

    void setAnalysis(const ProductAnalysis& analysis, const QString& currency, bool wide);
};
