#pragma once

#include "models/operation_report_item.h"
#include "pages/dashboard/operations_report_format.h"
#include "widgets/card_list_model.h"

#include <QAbstractTableModel>
#include <QString>

#include <vector>

// The operation lines of one report section (commercial, cash or stock) as a
// six-column table; the lines stay owned by the report, which the caller
// keeps alive while the model shows them. Texts are plain, cells without a
// text read "-".
class OperationLinesModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationLinesModel)

public:
    explicit OperationLinesModel(QObject* parent = nullptr);

    void setLines(const std::vector<OperationReportItem>* lines, ReportSection section, QString currency);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The narrow layout's card of a line: icon, label, the faded details, the amount.
    static CardData card(const OperationReportItem& line, ReportSection section, const QString& currency);
    static QString cellText(const OperationReportItem& line, ReportSection section, int column,
                            const QString& currency);
    static LineIcon iconFor(const OperationReportItem& line);

private:
    const std::vector<OperationReportItem>* m_lines = nullptr;
    ReportSection m_section = ReportSection::commercial;
    QString m_currency;
};
