#pragma once

#include "models/operations_report.h"
#include "pages/dashboard/operations_report_format.h"

#include <QString>
#include <QWidget>

#include <memory>

class OperationsReportBlocks;
class OperationsReportRankings;
class OperationsReportSections;

// What the operations report shows under its header once a report is there:
// the figure blocks, the rankings, the advisory note and the sections.
class OperationsReportView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperationsReportView)

public:
    static constexpr const char* kNote =
        "Les recommandations utilisent les ventes observees, le stock minimum et un objectif indicatif de 14 jours. "
        "Elles doivent etre validees selon les delais reels de vos fournisseurs.";

    explicit OperationsReportView(QWidget* parent = nullptr);

    void setReport(std::shared_ptr<const OperationsReport> report, const QString& currency, bool wide);
    void setWide(bool wide);
    OperationsReportSections* sections() const { return m_sections; }

private:
    void rebuildBlocks();

    std::shared_ptr<const OperationsReport> m_report;
    QString m_currency;
    bool m_wide = true;
    OperationsReportBlocks* m_blocks;
    OperationsReportRankings* m_rankings;
    OperationsReportSections* m_sections;
};
