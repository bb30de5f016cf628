#pragma once

#include "models/product_performance_item.h"
#include "pages/dashboard/report_lines_model.h"
#include "widgets/card_list_model.h"

#include <QString>

#include <vector>

// The sales by product of a report as an eight-column table.
class ProductLinesModel final : public ReportLinesModel<ProductPerformanceItem> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductLinesModel)

public:
    enum Column { product, sold, amount, stock, minimum, coverage, status, action, columnCount_ };

    explicit ProductLinesModel(QObject* parent = nullptr);

    void setLines(const std::vector<ProductPerformanceItem>* lines, QString currency);


    static QString cellText(const ProductPerformanceItem& item, int column, const QString& currency);
    // The narrow layout's card: name, status, the five figures, the advice.
    static CardData card(const ProductPerformanceItem& item, const QString& currency);

private:
    QString lineText(const ProductPerformanceItem& item, int column) const override;
    QString headerText(int section) const override;
    bool isFigureColumn(int column) const override;
    QVariant lineStyle(const ProductPerformanceItem& item, int column, int role) const override;
};
