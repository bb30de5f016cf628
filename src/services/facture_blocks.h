#pragma once

#include "core/pdf/pdf_box_block.h"
#include "core/pdf/pdf_table.h"
#include "models/facture_detail.h"

#include <QColor>
#include <QMarginsF>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class PdfBlock;

// The parts that the invoice PDF and the printed invoice both lay out, each
// at its own sizes: the palette, the framed label-value rows, the table of
// lines and the shaded totals.
class FactureBlocks {
public:
    static const QColor kGrey;        // secondary texts
    static const QColor kBlue;        // the title
    static const QColor kHeadingFill; // the table's heading row
    static const QColor kShade;       // the totals and the notice of an empty sale

    struct Sizes {
        double text;              // every text but the header's
        double labelWidth;        // of the framed rows' labels
        double rowSpacing;        // below each framed row
        PdfBoxBlock::Style frame; // around the framed rows
        QMarginsF cellPadding;    // of the table of lines
        QString unnamedLine;      // what a line without designation shows
        double totalsSpacing;     // above and below each totals row
        double totalsPadding;     // inside the shaded totals
    };

    explicit FactureBlocks(Sizes sizes);

    // "label :" and its value, one row each, in the frame.
    std::unique_ptr<PdfBlock> framedRows(const std::vector<std::pair<QString, QString>>& rows) const;
    // Article, quantity, price and total of each line.
    PdfTable linesTable(const FactureDetail& detail) const;
    // Subtotal, the discount when above zero, the tax under `taxLabel`, the
    // total under `totalLabel` in bold, paid and left to pay, on the shade.
    std::unique_ptr<PdfBlock> totals(const FactureDetail& detail, const QString& taxLabel,
                                     const QString& totalLabel) const;

private:
    std::unique_ptr<PdfBlock> totalsRow(const QString& label, const QString& value, bool bold = false) const;

    Sizes m_sizes;
};
