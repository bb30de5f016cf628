#pragma once

#include "models/operations_report.h"
#include "pages/dashboard/operations_report_format.h"

#include <QString>
#include <QWidget>

#include <map>
#include <memory>

class CardGridView;
class OperationLinesModel;
class ProductLinesModel;
class QLabel;
class QPushButton;
class QTableView;
class QVBoxLayout;

// The section selector of the operations report and the selected section:
// the finance card, the products, or the commercial, cash or stock lines.
// Lines are item models: a table in the wide layout, cards in the narrow one.
class OperationsReportSections final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationsReportSections)

public:
    explicit OperationsReportSections(QWidget* parent = nullptr);

    void setReport(std::shared_ptr<const OperationsReport> report, const QString& currency);
    void setWide(bool wide);
    void setSection(ReportSection section);

    QTableView* operationTable() const { return m_operationTable; }
    CardGridView* operationCards() const { return m_operationCards; }
    QTableView* productTable() const { return m_productTable; }
    CardGridView* productCards() const { return m_productCards; }

signals:
    void sectionChosen(ReportSection section);

private:
    void refresh();
    void updateChips();
    QWidget* financeCard(const OperationsReportSummary& summary);

    std::shared_ptr<const OperationsReport> m_report;
    QString m_currency;
    bool m_wide = true;
    ReportSection m_section = ReportSection::commercial;

    std::map<ReportSection, QPushButton*> m_chips;
    QVBoxLayout* m_financeSlot;
    QLabel* m_empty;
    OperationLinesModel* m_operations;
    ProductLinesModel* m_products;
    QTableView* m_operationTable;
    CardGridView* m_operationCards;
    QTableView* m_productTable;
    CardGridView* m_productCards;
};
