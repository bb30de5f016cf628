/*
 * Breaks the rows of a table into lines, measures them and paints them one at a time. The layout
 * from layoutRow gives the height needed to place a row and is then handed to paintRow. Both
 * derive the columns from the weights, so the painted area must be as wide as the width the row
 * was laid out for.
 */
#include "core/pdf/pdf_table.h"

#include "core/pdf/pdf_canvas.h"

#include <algorithm>
#include <numeric>

PdfTable::PdfTable(QStringList headings, std::vector<double> weights, Style style)
    : m_headings(std::move(headings)),
      m_weights(std::move(weights)),
      m_style(std::move(style))
{
    // Missing weights become 1 and surplus ones are dropped, so one column index serves headings,
    // weights and cells.
    m_weights.resize(static_cast<std::size_t>(m_headings.size()), 1.0);
}

void PdfTable::addRow(QStringList cells)
{
    // Every stored row has one cell per heading; layoutRow relies on this when it indexes the
    // widths.
    cells.resize(m_headings.size());
    m_rows.push_back(std::move(cells));
}

std::vector<double> PdfTable::columnWidths(double width) const
{
    const double sum = std::accumulate(m_weights.begin(), m_weights.end(), 0.0);
    std::vector<double> widths;
    // Weights 1, 2 and 1 over 400 points give 100, 200 and 100. A sum of zero gives empty columns
    // instead of a division by zero.
    for (double weight : m_weights)
        widths.push_back(sum > 0 ? width * weight / sum : 0);
    return widths;
}

const QStringList& PdfTable::cells(int row) const
{
    // Any negative row means the heading; a row past the end throws std::out_of_range.
    return row < 0 ? m_headings : m_rows.at(static_cast<std::size_t>(row));
}

const PdfTextStyle& PdfTable::cellStyle(int row) const
{
    return row < 0 ? m_style.heading : m_style.body;
}

PdfTable::RowLayout PdfTable::layoutRow(const PdfCanvas& canvas, double width, int row) const
{
    const std::vector<double> widths = columnWidths(width);
    const QMarginsF& pad = m_style.cellPadding;
    const QStringList& texts = cells(row);
    RowLayout layout;
    double tallest = 0;
    for (int c = 0; c < texts.size(); ++c) {
        const PdfTextStyle& style = cellStyle(row);
        const double inner = widths[static_cast<std::size_t>(c)] - pad.left() - pad.right();
        layout.cellLines.push_back(canvas.wrap(texts[c], style, inner));
        // The tallest cell sets the row: at a line height of 12, cells of 1 and 3 lines give 36,
        // or 46 with padding of 5 above and below.
        tallest = std::max(tallest, layout.cellLines.back().size() * canvas.lineHeight(style));
    }
    layout.height = tallest + pad.top() + pad.bottom();
    return layout;
}

void PdfTable::paintRow(PdfCanvas& canvas, const QRectF& area, int row, const RowLayout& layout) const
{
    const std::vector<double> widths = columnWidths(area.width());
    const QMarginsF& pad = m_style.cellPadding;
    // The row's frames first, then its texts: no two cells overlap, so the
    // page looks the same, and the pen changes twice a row instead of twice a
    // cell (each change is written into the page; a month's report has tens
    // of thousands of rows).
    std::vector<QRectF> cellRects;
    double left = area.left();
    for (std::size_t c = 0; c < layout.cellLines.size(); ++c) {
        cellRects.emplace_back(left, area.top(), widths[c], area.height());
        canvas.drawRect(cellRects.back(), row < 0 ? m_style.headingFill : QColor(), m_style.borderWidth,
                        m_style.borderColor);
        left += widths[c];
    }
    const PdfTextStyle& style = cellStyle(row);
    for (std::size_t c = 0; c < layout.cellLines.size(); ++c) {
        const QStringList& lines = layout.cellLines[c];
        QRectF inner = cellRects[c].marginsRemoved(pad);
        if (m_style.centreVertically) {
            const double h = lines.size() * canvas.lineHeight(style);
            // Lines are drawn from the top of the box, so moving the top is enough: 12 points of
            // text in 36 start 12 lower.
            inner.setTop(inner.top() + (inner.height() - h) / 2);
        }
        canvas.drawLines(lines, inner, style);
    }
}
