#pragma once

#include "models/operations_report_summary.h"

#include <QString>
#include <QWidget>

class QVBoxLayout;

// The three blocks of main figures of the operations report (commercial
// results, financial reading, products and availability): cards 285 wide
// side by side in the wide layout, full width otherwise.
class OperationsReportBlocks final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationsReportBlocks)

public:
    static constexpr int kCardWidth = 285;

    explicit OperationsReportBlocks(QWidget* parent = nullptr);

    void setSummary(const OperationsReportSummary& summary, const QString& currency, bool wide);
    // An upper-cased, small, bold, faded block title.
    static QWidget* sectionTitle(const QString& text, QWidget* parent);

private:
    QVBoxLayout* m_column;
};
