/*
 * A vertical container that owns its blocks and is itself a block, so stacks can be nested. Blocks
 * keep the order in which they were added, and both add methods return the stack so that calls can
 * be chained.
 */
#pragma once

#include "core/pdf/pdf_block.h"
#include "core/pdf/pdf_text_style.h"

#include <memory>
#include <vector>

// Blocks one below the other, each followed by its own space.
class PdfStackBlock final : public PdfBlock {
public:
    PdfStackBlock& add(std::unique_ptr<PdfBlock> block, double spaceAfter = 0);
    PdfStackBlock& addText(const QString& text, const PdfTextStyle& style, double spaceAfter = 0);

    double height(const PdfCanvas& canvas, double width) const override;
    double naturalWidth(const PdfCanvas& canvas) const override;
    void paint(PdfCanvas& canvas, const QRectF& area) const override;

private:
    struct Item {
        std::unique_ptr<PdfBlock> block;
        double spaceAfter = 0;
    };
    std::vector<Item> m_items;
};
