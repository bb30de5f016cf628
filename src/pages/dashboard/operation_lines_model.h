#pragma once

#include "models/operation_report_item.h"
#include "pages/dashboard/operations_report_format.h"
#include "pages/dashboard/report_lines_model.h"
#include "widgets/card_list_model.h"

#include <QString>

#include <vector>

// The operation lines of one report section (commercial, cash or stock) as a
// six-column table. Texts are plain, cells without a text read "-".
class OperationLinesModel final : public ReportLinesModel<OperationReportItem> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationLinesModel)

public:
    explicit OperationLinesModel(QObject* parent = nullptr);

    void setLines(const std::vector<OperationReportItem>* lines, ReportSection section, QString currency);


    // The narrow layout's card of a line: icon, label, the faded details, the amount.
    static CardData card(const OperationReportItem& line, ReportSection section, const QString& currency);
    static QString cellText(const OperationReportItem& line, ReportSection section, int column,
                            const QString& currency);
    static LineIcon iconFor(const OperationReportItem& line);

private:
    QString lineText(const OperationReportItem& line, int column) const override;
    QString headerText(int section) const override;
    bool isFigureColumn(int column) const override;
    QVariant lineStyle(const OperationReportItem& line, int column, int role) const override;

    ReportSection m_section = ReportSection::commercial;
};
