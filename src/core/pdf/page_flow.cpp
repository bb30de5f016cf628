/*
 * Keeps a cursor, m_y, that moves down the current page as content is painted at it. Blocks and
 * horizontal lines are measured first, go to a new page if they would cross the bottom margin,
 * then push the cursor on by their height. A page without content is never left for a new one, so
 * something taller than a page does not leave a blank page behind it.
 */
#include "core/pdf/page_flow.h"

#include "core/pdf/pdf_block.h"
#include "core/pdf/pdf_canvas.h"
#include "core/pdf/pdf_table.h"

#include <algorithm>

PageFlow::PageFlow(PdfCanvas& canvas, const QPageSize& size, QPageLayout::Orientation orientation, double margin)
    : m_canvas(canvas), m_size(size), m_orientation(orientation), m_margin(margin)
{
    newPage();
}

void PageFlow::newPage()
{
    m_canvas.startPage(m_size, m_orientation);
    m_y = m_margin;
    m_pageHasContent = false;
}

double PageFlow::width() const
{
    // Read from the canvas rather than m_size, which has no orientation applied: landscape A4 with
    // a margin of 40 gives 842 - 80 = 762.
    return m_canvas.pageSize().width() - 2 * m_margin;
}

double PageFlow::bottom() const
{
    return m_canvas.pageSize().height() - m_margin;
}

void PageFlow::addSpace(double points)
{
    // Space at the foot of a page is not carried over to the next one.
    m_y = std::min(m_y + points, bottom());
}

void PageFlow::keepRoom(double points)
{
    if (m_pageHasContent && !fits(points))
        newPage();
}

void PageFlow::add(const PdfBlock& block)
{
    const double h = block.height(m_canvas, width());
    if (!fits(h) && m_pageHasContent)
        newPage();
    block.paint(m_canvas, QRectF(left(), m_y, width(), h));
    m_y += h;
    m_pageHasContent = true;
}

void PageFlow::addTable(const PdfTable& table)
{
    addTableRows(table, true);
}

void PageFlow::continueTable(const PdfTable& part)
{
    addTableRows(part, false);
}

void PageFlow::addTableRows(const PdfTable& table, bool opening)
{
    const double w = width();
    const PdfTable::RowLayout heading = table.layoutRow(m_canvas, w, -1);
    auto paint = [&](int row, const PdfTable::RowLayout& layout) {
        table.paintRow(m_canvas, QRectF(left(), m_y, w, layout.height), row, layout);
        m_y += layout.height;
        m_pageHasContent = true;
    };
    // A continued part follows rows already on the page.
    bool rowOnPage = !opening && m_pageHasContent;
    for (int row = 0; row < table.rowCount(); ++row) {
        const PdfTable::RowLayout layout = table.layoutRow(m_canvas, w, row);
        if (row == 0 && opening) {
            // The heading row never stays alone at the foot of a page.
            if (!fits(heading.height + layout.height) && m_pageHasContent)
                newPage();
            paint(-1, heading);
        } else if (!fits(layout.height) && rowOnPage) {
            // The first row of a continued part can end up here too; the heading then goes above
            // it on the new page.
            newPage();
            paint(-1, heading);
        }
        paint(row, layout);
        rowOnPage = true;
    }
    if (opening && table.rowCount() == 0) {
        if (!fits(heading.height) && m_pageHasContent)
            newPage();
        paint(-1, heading);
    }
}

void PageFlow::addAtFoot(const PdfBlock& block)
{
    const double h = block.height(m_canvas, width());
    if (!fits(h) && m_pageHasContent)
        newPage();
    block.paint(m_canvas, QRectF(left(), bottom() - h, width(), h));
    // With the cursor at the bottom margin, whatever is added next opens a new page instead of
    // painting over this block.
    m_y = bottom();
    m_pageHasContent = true;
}

void PageFlow::addHorizontalLine(double thickness, const QColor& color)
{
    if (!fits(thickness) && m_pageHasContent)
        newPage();
    // A stroke is centred on its path: 2 points thick at m_y 100 is drawn at 101 and covers 100 to
    // 102.
    const double y = m_y + thickness / 2;
    m_canvas.drawLine(QPointF(left(), y), QPointF(left() + width(), y), thickness, color);
    m_y += thickness;
    m_pageHasContent = true;
}
