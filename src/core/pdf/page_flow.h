#pragma once

#include <QPageLayout>
#include <QPageSize>

class PdfBlock;
class PdfCanvas;
class PdfTable;

// Lays blocks out from the top of a page downwards, within a margin, and
// starts a new page of the same format when the next block does not fit.
// A document may hold several flows, each starting on a page of its own
// (portrait and landscape mixed).
class PageFlow final {
public:
    // Starts the flow's first page.
    PageFlow(PdfCanvas& canvas, const QPageSize& size, QPageLayout::Orientation orientation, double margin);

    // The width between the margins, in points.
    double width() const;

    void addSpace(double points);
    // Starts a new page unless `points` are left on this one (so a title is
    // not left alone at the foot of a page).
    void keepRoom(double points);
    // A block taller than a whole page is painted from the top of a fresh
    // page and runs past its foot.
    void add(const PdfBlock& block);
    // Row by row; the heading row opens every page the table runs on.
    void addTable(const PdfTable& table);
    // The next part of a table opened by addTable with the same headings:
    // its rows follow on the same page with no heading of their own, so a
    // long table can be laid out part by part without holding every row.
    void continueTable(const PdfTable& part);
    // Painted against the foot of the current page, or of a new one when the
    // content already reaches where it would go.
    void addAtFoot(const PdfBlock& block);
    void addHorizontalLine(double thickness, const QColor& color);

private:
    double bottom() const;
    double left() const { return m_margin; }
    bool fits(double height) const { return m_y + height <= bottom() + 0.01; }
    void newPage();
    void addTableRows(const PdfTable& table, bool opening);

    PdfCanvas& m_canvas;
    QPageSize m_size;
    QPageLayout::Orientation m_orientation;
    double m_margin;
    double m_y = 0;
    bool m_pageHasContent = false;
};
