/*
 * Stacks the figure blocks, the rankings, the advisory note and the sections, and hands each
 * report down to them. The blocks and rankings are refilled through rebuildBlocks on every change
 * of report or width, whereas the sections keep their own share of the report and need just the
 * new width.
 */
#include "pages/dashboard/operations_report_view.h"

#include "pages/dashboard/operations_report_blocks.h"
#include "pages/dashboard/operations_report_rankings.h"
#include "pages/dashboard/operations_report_sections.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

OperationsReportView::OperationsReportView(QWidget* parent)
    : QWidget(parent)
    , m_blocks(new OperationsReportBlocks(this))
    , m_rankings(new OperationsReportRankings(this))
    , m_sections(new OperationsReportSections(this))
{
    setObjectName(QStringLiteral("operationsReportView"));
    auto* column = columnLayout(this, {0, 0, 0, 0}, 14);
    column->addWidget(m_blocks);
    column->addWidget(m_rankings);

    auto* note = new RoundedPanel(this);
    note->setObjectName(QStringLiteral("businessNote"));
    const QColor primary = ThemeColors::primary(this);
    note->setColors(ThemeColors::withOpacity(primary, 0.06), ThemeColors::withOpacity(primary, 0.16));
    note->setRadius(10);
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(12, 10, 12, 10);
    row->addWidget(iconLabel(lineIcon(LineIcon::errorOutline, primary), 18, primary, note), 0, Qt::AlignTop);
    // kNote is decoded as Latin-1, so its text should stay within ASCII.
    auto* text = plainLabel(QString::fromLatin1(kNote), 12, QFont::Normal, ThemeColors::onSurface(this), note);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    column->addWidget(note);
    column->addWidget(m_sections);
}

void OperationsReportView::setReport(std::shared_ptr<const OperationsReport> report, const QString& currency, bool wide)
{
    m_report = std::move(report);
    m_currency = currency;
    m_wide = wide;
    rebuildBlocks();
    // The width goes first so that the new report is laid out once in the right mode; the other
    // way round, it would be built for the old width and then rebuilt.
    m_sections->setWide(wide);
    // Passed as a copy, not moved, because setWide needs m_report again later.
    m_sections->setReport(m_report, currency);
}

void OperationsReportView::setWide(bool wide)
{
    if (wide == m_wide)
        return;
    m_wide = wide;
    rebuildBlocks();
    m_sections->setWide(wide);
}

void OperationsReportView::rebuildBlocks()
{
    // setWide may be called before the first report. The width is stored by then, and there is no
    // summary to show.
    if (m_report == nullptr)
        return;
    m_blocks->setSummary(m_report->summary, m_currency, m_wide);
    m_rankings->setAnalysis(m_report->productAnalysis, m_currency, m_wide);
}
