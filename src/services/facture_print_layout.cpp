#include "services/facture_print_layout.h"

#include "core/pdf/page_flow.h"
#include "core/pdf/pdf_box_block.h"
#include "core/pdf/pdf_canvas.h"
#include "core/pdf/pdf_row_block.h"
#include "core/pdf/pdf_stack_block.h"
#include "core/pdf/pdf_table.h"
#include "core/pdf/pdf_text_block.h"
#include "core/platform/document_printer.h"
#include "core/settings/settings_service.h"
#include "core/utils/money.h"
#include "services/facture_pdf_share_service.h"
#include "services/facture_text_format.h"

namespace {

using Format = FactureTextFormat;

constexpr double kMarginMm = 10;
constexpr double kLayoutMargin = kMarginMm * 72.0 / 25.4;
constexpr double kLayoutGap = 5;
const QColor kGrey700(0x616161);
const QColor kBlue900(0x0D47A1);
const QColor kGrey200(0xEEEEEE);
const QColor kGrey100(0xF5F5F5);

PdfTextStyle layoutStyle(double size, bool bold = false, QColor color = Qt::black)
{
    return PdfTextStyle{size, bold, color};
}

QString layoutText(const std::string& value)
{
    return QString::fromStdString(value);
}

std::unique_ptr<PdfBlock> layoutHeader(const FactureDetail& detail, const FacturationSettings& settings)
{
    auto left = std::make_unique<PdfStackBlock>();
    left->addText(settings.etablissementNom, layoutStyle(16, true));
    if (!settings.adresse.isEmpty())
        left->addText(settings.adresse, layoutStyle(10, false, kGrey700));
    if (!settings.idNat.isEmpty() || !settings.rccm.isEmpty())
        left->addText(QStringLiteral("ID Nat: ") + settings.idNat + QStringLiteral("  RCCM: ") + settings.rccm,
                      layoutStyle(9, false, kGrey700));
    auto right = std::make_unique<PdfStackBlock>();
    right->addText(QStringLiteral("FACTURE"), layoutStyle(16, true, kBlue900).withAlign(Qt::AlignRight));
    right->addText(QStringLiteral("N ") + layoutText(detail.numero), layoutStyle(11, true).withAlign(Qt::AlignRight));
    auto row = std::make_unique<PdfRowBlock>(12, true);
    row->add(std::move(left));
    row->add(std::move(right), PdfRowBlock::kNatural);
    return row;
}

std::unique_ptr<PdfBlock> info(const QString& label, const QString& value)
{
    auto row = std::make_unique<PdfRowBlock>();
    row->add(std::make_unique<PdfTextBlock>(label + QStringLiteral(" :"), layoutStyle(10, true)), 80);
    row->add(std::make_unique<PdfTextBlock>(value, layoutStyle(10)));
    PdfBoxBlock::Style below;
    below.padding = QMarginsF(0, 0, 0, 4);
    return std::make_unique<PdfBoxBlock>(std::move(row), below);
}

std::unique_ptr<PdfBlock> summary(const QString& label, const QString& value, bool bold = false)
{
    auto row = std::make_unique<PdfRowBlock>(6);
    row->add(std::make_unique<PdfTextBlock>(label, layoutStyle(10, bold)));
    row->add(std::make_unique<PdfTextBlock>(value, layoutStyle(10, bold).withAlign(Qt::AlignRight)), PdfRowBlock::kNatural);
    PdfBoxBlock::Style around;
    around.padding = QMarginsF(0, 3, 0, 3);
    return std::make_unique<PdfBoxBlock>(std::move(row), around);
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
    PdfCanvas canvas(device);
    PageFlow flow(canvas, QPageSize(QPageSize::A4), QPageLayout::Portrait, kLayoutMargin);
    flow.add(*layoutHeader(d, m_settings));
    flow.addSpace(kLayoutGap);

    PdfStackBlock rows;
    rows.add(info(QStringLiteral("Date"), Format::date(layoutText(d.dateFacture))));
    rows.add(info(QStringLiteral("Client"), layoutText(d.clientNom)));
    rows.add(info(QStringLiteral("Statut"), Format::status(layoutText(d.statut), true)));
    PdfBoxBlock::Style frame;
    frame.borderWidth = 0.75;
    frame.borderColor = QColor(158, 158, 158);
    frame.radius = 6;
    frame.padding = QMarginsF(6, 6, 6, 6);
    flow.add(PdfBoxBlock(std::make_unique<PdfStackBlock>(std::move(rows)), frame));
    flow.addSpace(kLayoutGap);

    PdfTable::Style style;
    style.heading = layoutStyle(10, true);
    style.headingFill = kGrey200;
    style.body = layoutStyle(10);
    style.cellPadding = QMarginsF(5, 3, 5, 3);
    PdfTable table({QStringLiteral("Article"), QStringLiteral("Qte"), QStringLiteral("Prix"), QStringLiteral("Total")},
                   {46, 12, 21, 21}, style);
    for (const FactureLine& line : d.lignes)
        table.addRow({layoutText(line.designation), Format::quantity(layoutText(line.quantite)), Format::amount(layoutText(line.prixUnitaire)),
                      Format::amount(layoutText(line.totalLigne))});
    flow.addTable(table);
    flow.addSpace(kLayoutGap);

    // The rate the sale was made at, not the one the settings hold today.
    const double rate = FacturePdfShareService::_resolveTauxTva(Format::toDouble(layoutText(d.taxe)),
                                                                Format::toDouble(layoutText(d.sousTotal)),
                                                                Format::toDouble(layoutText(d.total)), m_settings.tvaPercent);
    auto totals = std::make_unique<PdfStackBlock>();
    totals->add(summary(QStringLiteral("Sous-total"), Format::amount(layoutText(d.sousTotal))));
    if (Format::toDouble(layoutText(d.remise)) > 0)
        totals->add(summary(QStringLiteral("Remise"), QStringLiteral("- ") + Format::amount(layoutText(d.remise))));
    const QString ratePercent = QString::fromStdString(Money::fromDouble(rate).value_or(Money()).toText());
    totals->add(summary(QStringLiteral("TVA (") + ratePercent + QStringLiteral("%)"), Format::amount(layoutText(d.taxe))));
    totals->add(summary(QStringLiteral("Total"), Format::amount(layoutText(d.total)), true));
    totals->add(summary(QStringLiteral("Paye"), Format::amount(layoutText(d.montantPaye))));
    totals->add(summary(QStringLiteral("Reste"), Format::amount(layoutText(d.resteAPayer))));
    PdfBoxBlock::Style shaded;
    shaded.fill = kGrey100;
    shaded.padding = QMarginsF(6, 6, 6, 6);
    flow.add(PdfBoxBlock(std::move(totals), shaded));
    canvas.finish();
}

QCoro::Task<bool> FacturePrintLayout::printFacture(FactureDetail detail)
{
    const QString jobName = QStringLiteral("Vente ") + layoutText(detail.numero);
    auto layout = std::make_shared<FacturePrintLayout>(std::move(detail), SettingsService::instance().facturation());
    DocumentPrinter::PaintPages paint = [layout](QPagedPaintDevice& device) { layout->paint(device); };
    co_return co_await DocumentPrinter::installed().print(pageLayout(), std::move(paint), jobName);
}
