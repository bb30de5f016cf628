#pragma once

#include "core/pdf/pdf_text_style.h"

#include <QColor>
#include <QMarginsF>
#include <QStringList>

#include <vector>

class PdfCanvas;

// A table of text cells with one heading row. Columns share the width by
// their weights; cells wrap. A page flow lays it out row by row and repeats
// the heading row at the top of every continuation page.
class PdfTable final {
public:
    struct Style {
        PdfTextStyle heading;
        QColor headingFill;
        PdfTextStyle body;
        QMarginsF cellPadding{5, 5, 5, 5};
        double borderWidth = 0.5;
        QColor borderColor = QColor(158, 158, 158);
        bool centreVertically = false;
    };

    // `weights` has one entry per heading.
    PdfTable(QStringList headings, std::vector<double> weights, Style style);

    // Cells beyond the headings are dropped; missing ones are blank.
    void addRow(QStringList cells);

    // One row broken into lines for a width: measured once, then painted.
    struct RowLayout {
        double height = 0;
        std::vector<QStringList> cellLines;
    };

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    // Row -1 is the heading row.
    RowLayout layoutRow(const PdfCanvas& canvas, double width, int row) const;
    void paintRow(PdfCanvas& canvas, const QRectF& area, int row, const RowLayout& layout) const;

private:
    std::vector<double> columnWidths(double width) const;
    const QStringList& cells(int row) const;
    const PdfTextStyle& cellStyle(int row) const;

    QStringList m_headings;
    std::vector<double> m_weights;
    Style m_style;
    std::vector<QStringList> m_rows;
};
