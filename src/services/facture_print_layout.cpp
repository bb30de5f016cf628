/*
 * Paints a sale on any paged device and hands that painting to the document printer as a callback.
 * printFacture bundles the sale and the billing settings into one layout object, which paint then
 * only reads, building its canvas, flow and parts afresh on each call. The device's page layout
 * and the flow's margins are set separately and have to describe the same page. The VAT rate is
 * worked out by the PDF share service, so both invoices use one rule.
 */
#include "services/facture_print_layout.h"

#include "core/pdf/page_flow.h"
#include "core/pdf/pdf_canvas.h"
#include "core/pdf/pdf_row_block.h"
#include "core/pdf/pdf_stack_block.h"
#include "core/platform/document_printer.h"
#include "core/settings/settings_service.h"
#include "core/utils/money.h"
#include "services/facture_blocks.h"
#include "services/facture_pdf_share_service.h"
#include "services/facture_text_format.h"

namespace {

using Format = FactureTextFormat;

constexpr double kMarginMm = 10;
// The flow's margin is in points while pageLayout() gives millimetres; deriving one from the other
// keeps them equal: 10 * 72 / 25.4 is about 28.35.
constexpr double kLayoutMargin = kMarginMm * 72.0 / 25.4;
constexpr double kLayoutGap = 5;

// 10 pt texts in a thin frame, the totals across the page.
FactureBlocks printParts()
{
    const PdfBoxBlock::Style frame{
        .borderWidth = 0.75, .borderColor = QColor(158, 158, 158), .radius = 6, .padding = QMarginsF(6, 6, 6, 6)};
    // With an empty `unnamedLine`, a line without designation prints an empty first cell.
    return FactureBlocks({.text = 10, .labelWidth = 80, .rowSpacing = 4, .frame = frame,
                          .cellPadding = QMarginsF(5, 3, 5, 3), .unnamedLine = QString(),
                          .totalsSpacing = 3, .totalsPadding = 6});
}

std::unique_ptr<PdfBlock> layoutHeader(const FactureDetail& detail, const FacturationSettings& settings)
{
    auto left = std::make_unique<PdfStackBlock>();
    // Header texts are taken as stored: no fallback name, and an address made only of spaces still
    // counts as present.
    left->addText(settings.etablissementNom, PdfTextStyle{16, true});
    if (!settings.adresse.isEmpty())
        left->addText(settings.adresse, PdfTextStyle{10, false, FactureBlocks::kGrey});
    if (!settings.idNat.isEmpty() || !settings.rccm.isEmpty())
        left->addText(QStringLiteral("ID Nat: ") + settings.idNat + QStringLiteral("  RCCM: ") + settings.rccm,
                      PdfTextStyle{9, false, FactureBlocks::kGrey});
    auto right = std::make_unique<PdfStackBlock>();
    right->addText(QStringLiteral("FACTURE"), PdfTextStyle{16, true, FactureBlocks::kBlue}.withAlign(Qt::AlignRight));
    right->addText(QStringLiteral("N ") + toQt(detail.numero), PdfTextStyle{11, true}.withAlign(Qt::AlignRight));
    auto row = std::make_unique<PdfRowBlock>(12, true);
    row->add(std::move(left));
    row->add(std::move(right), PdfRowBlock::kNatural);
    return row;
}

} // namespace

FacturePrintLayout::FacturePrintLayout(FactureDetail detail, FacturationSettings settings)
    : m_detail(std::move(detail)), m_settings(std::move(settings))
{
}

QPageLayout FacturePrintLayout::pageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                       QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
}

void FacturePrintLayout::paint(QPagedPaintDevice& device) const
{
    const FactureDetail& d = m_detail;
    const FactureBlocks parts = printParts();
    PdfCanvas canvas(device);
    // Same size, orientation and margin as pageLayout(); change them together, or the blocks no
    // longer match the printable area.
    PageFlow flow(canvas, QPageSize(QPageSize::A4), QPageLayout::Portrait, kLayoutMargin);
    flow.add(*layoutHeader(d, m_settings));
    flow.addSpace(kLayoutGap);

    flow.add(*parts.framedRows({{QStringLiteral("Date"), Format::date(toQt(d.dateFacture))},
                                {QStringLiteral("Client"), toQt(d.clientNom)},
                                {QStringLiteral("Statut"), Format::status(toQt(d.statut), true)}}));
    flow.addSpace(kLayoutGap);

    // The table is added even when the sale has no lines; no notice takes its place.
    flow.addTable(parts.linesTable(d));
    flow.addSpace(kLayoutGap);

    // The rate the sale was made at, not the one the settings hold today.
    const double rate = FacturePdfShareService::_resolveTauxTva(Format::toDouble(toQt(d.taxe)),
                                                                Format::toDouble(toQt(d.sousTotal)),
                                                                Format::toDouble(toQt(d.total)), m_settings.tvaPercent);
    // The rate borrows Money's text form for its decimals. If Money cannot represent it, a default
    // Money is shown, so the empty optional is never read.
    const QString ratePercent = QString::fromStdString(Money::fromDouble(rate).value_or(Money()).toText());
    flow.add(*parts.totals(d, QStringLiteral("TVA (") + ratePercent + QStringLiteral("%)"), QStringLiteral("Total")));
    // Closes the canvas, so it must stay after the last block added to the flow.
    canvas.finish();
}

QCoro::Task<bool> FacturePrintLayout::printFacture(FactureDetail detail)
{
    // Built before the sale is moved into the layout on the next line, while its number is still
    // there.
    const QString jobName = QStringLiteral("Vente ") + toQt(detail.numero);
    // The callback shares ownership of the layout, so the sale and settings live as long as any
    // copy of it, whenever the pages are painted. The settings are those held now; no refresh from
    // the server is made first.
    auto layout = std::make_shared<FacturePrintLayout>(std::move(detail), SettingsService::instance().facturation());
    DocumentPrinter::PaintPages paint = [layout](QPagedPaintDevice& device) { layout->paint(device); };
    co_return co_await DocumentPrinter::installed().print(pageLayout(), std::move(paint), jobName);
}
