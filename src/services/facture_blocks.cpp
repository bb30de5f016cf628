/*
 * Turns a sale into ready-to-place blocks by nesting text in rows, rows in stacks and stacks in
 * padded boxes; the caller adds the results to its own page flow. Every measure comes from the
 * Sizes kept at construction, which the const methods only read, so the parts can be built in any
 * order. Amounts are formatted from the sale's own figures, not added up again.
 */
#include "services/facture_blocks.h"

#include "core/pdf/pdf_row_block.h"
#include "core/pdf/pdf_stack_block.h"
#include "core/pdf/pdf_text_block.h"
#include "services/facture_text_format.h"

namespace {

using Format = FactureTextFormat;

} // namespace

const QColor FactureBlocks::kGrey(0x616161);
const QColor FactureBlocks::kBlue(0x0D47A1);
const QColor FactureBlocks::kHeadingFill(0xEEEEEE);
const QColor FactureBlocks::kShade(0xF5F5F5);

FactureBlocks::FactureBlocks(Sizes sizes)
    : m_sizes(std::move(sizes))
{
}

std::unique_ptr<PdfBlock> FactureBlocks::framedRows(const std::vector<std::pair<QString, QString>>& rows) const
{
    auto stack = std::make_unique<PdfStackBlock>();
    for (const auto& [label, value] : rows) {
        auto row = std::make_unique<PdfRowBlock>();
        row->add(std::make_unique<PdfTextBlock>(label + QStringLiteral(" :"), PdfTextStyle{m_sizes.text, true}),
                 m_sizes.labelWidth);
        row->add(std::make_unique<PdfTextBlock>(value, PdfTextStyle{m_sizes.text}));
        // The spacing is bottom padding on each row's own box, the last one included, so it adds
        // to the frame's padding: 3 under the row and 8 in the frame leave 11 below the last text.
        PdfBoxBlock::Style below;
        below.padding = QMarginsF(0, 0, 0, m_sizes.rowSpacing);
        stack->add(std::make_unique<PdfBoxBlock>(std::move(row), below));
    }
    return std::make_unique<PdfBoxBlock>(std::move(stack), m_sizes.frame);
}

PdfTable FactureBlocks::linesTable(const FactureDetail& detail) const
{
    PdfTable::Style style;
    style.heading = PdfTextStyle{m_sizes.text, true};
    style.headingFill = kHeadingFill;
    style.body = PdfTextStyle{m_sizes.text};
    style.cellPadding = m_sizes.cellPadding;
    // The four widths add up to 100 and pair with the headings by position, as do the cells given
    // to addRow; a new column has to be added in all three places.
    PdfTable table({QStringLiteral("Article"), QStringLiteral("Qte"), QStringLiteral("Prix"), QStringLiteral("Total")},
                   {46, 12, 21, 21}, style);
    for (const FactureLine& line : detail.lignes) {
        const QString designation = line.designation.empty() ? m_sizes.unnamedLine : toQt(line.designation);
        table.addRow({designation, Format::quantity(toQt(line.quantite)), Format::amount(toQt(line.prixUnitaire)),
                      Format::amount(toQt(line.totalLigne))});
    }
    return table;
}

std::unique_ptr<PdfBlock> FactureBlocks::totals(const FactureDetail& detail, const QString& taxLabel,
                                                const QString& totalLabel) const
{
    auto rows = std::make_unique<PdfStackBlock>();
    rows->add(totalsRow(QStringLiteral("Sous-total"), Format::amount(toQt(detail.sousTotal))));
    // The discount is parsed for this test alone; at 0 or below its row is left out and the tax
    // follows the subtotal directly.
    if (Format::toDouble(toQt(detail.remise)) > 0)
        rows->add(totalsRow(QStringLiteral("Remise"), QStringLiteral("- ") + Format::amount(toQt(detail.remise))));
    rows->add(totalsRow(taxLabel, Format::amount(toQt(detail.taxe))));
    rows->add(totalsRow(totalLabel, Format::amount(toQt(detail.total)), true));
    rows->add(totalsRow(QStringLiteral("Paye"), Format::amount(toQt(detail.montantPaye))));
    rows->add(totalsRow(QStringLiteral("Reste"), Format::amount(toQt(detail.resteAPayer))));
    PdfBoxBlock::Style shaded;
    shaded.fill = kShade;
    const double padding = m_sizes.totalsPadding;
    shaded.padding = QMarginsF(padding, padding, padding, padding);
    return std::make_unique<PdfBoxBlock>(std::move(rows), shaded);
}

std::unique_ptr<PdfBlock> FactureBlocks::totalsRow(const QString& label, const QString& value, bool bold) const
{
    auto row = std::make_unique<PdfRowBlock>(6);
    row->add(std::make_unique<PdfTextBlock>(label, PdfTextStyle{m_sizes.text, bold}));
    row->add(std::make_unique<PdfTextBlock>(value, PdfTextStyle{m_sizes.text, bold}.withAlign(Qt::AlignRight)),
             PdfRowBlock::kNatural);
    PdfBoxBlock::Style around;
    const double spacing = m_sizes.totalsSpacing;
    // Spacing goes above and below each row, so neighbours sit twice that apart: 2.5 gives 5
    // between two rows.
    around.padding = QMarginsF(0, spacing, 0, spacing);
    return std::make_unique<PdfBoxBlock>(std::move(row), around);
}
