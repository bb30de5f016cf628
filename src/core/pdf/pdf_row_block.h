#pragma once

#include "core/pdf/pdf_block.h"

#include <memory>
#include <vector>

// Blocks side by side. A cell is as wide as given, as wide as its content
// (`kNatural`), or shares the width left (`kStretch`). Every cell is painted
// with the height of the tallest, its content at the top or centred.
class PdfRowBlock final : public PdfBlock {
public:
    static constexpr double kStretch = -1;
    static constexpr double kNatural = -2;

    explicit PdfRowBlock(double gap = 0, bool centreVertically = false);

    PdfRowBlock& add(std::unique_ptr<PdfBlock> block, double width = kStretch);

    double height(const PdfCanvas& canvas, double width) const override;
    double naturalWidth(const PdfCanvas& canvas) const override;
    void paint(PdfCanvas& canvas, const QRectF& area) const override;

private:
    std::vector<double> cellWidths(const PdfCanvas& canvas, double width) const;

    struct Cell {
        std::unique_ptr<PdfBlock> block;
        double width = kStretch;
    };
    std::vector<Cell> m_cells;
    double m_gap = 0;
    bool m_centre = false;
};
