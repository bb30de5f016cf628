/*
 * Lays a sale out as an A4 PDF in memory and hands the bytes to the platform's share service.
 * Sharing calls building, which tries to refresh the billing settings, reads them and passes them
 * to a synchronous layout step that needs neither network nor settings service. The layout adds
 * its blocks to one page flow from top to bottom, so the order of the calls is the order on the
 * page. The invoice number and VAT rate come from small static helpers that depend on their
 * arguments alone.
 */
#include "services/facture_pdf_share_service.h"

#include "core/logging/best_effort.h"
#include "core/pdf/page_flow.h"
#include "core/pdf/pdf_box_block.h"
#include "core/pdf/pdf_bytes_writer.h"
#include "core/pdf/pdf_row_block.h"
#include "core/pdf/pdf_stack_block.h"
#include "core/pdf/pdf_text_block.h"
#include "core/platform/share_service.h"
#include "core/settings/settings_service.h"
#include "services/facture_blocks.h"
#include "services/facture_text_format.h"

#include <QRegularExpression>

namespace {

using Format = FactureTextFormat;

// In points: 9 * 72 / 25.4 = 25.51.
constexpr double kMargin = 25.51; // 9 mm
constexpr double kGap = 12;

// 9 pt texts in a light grey frame, the totals on the right.
FactureBlocks pdfParts()
{
    const PdfBoxBlock::Style frame{
        .borderWidth = 1, .borderColor = QColor(189, 189, 189), .radius = 5, .padding = QMarginsF(8, 8, 8, 8)};
    return FactureBlocks({.text = 9, .labelWidth = 54, .rowSpacing = 3, .frame = frame,
                          .cellPadding = QMarginsF(6, 5, 6, 5), .unnamedLine = QStringLiteral("Article"),
                          .totalsSpacing = 2.5, .totalsPadding = 9});
}

std::unique_ptr<PdfBlock> pdfHeader(const FactureDetail& detail, const FacturationSettings& settings, const QString& numero)
{
    auto left = std::make_unique<PdfStackBlock>();
    // The name is trimmed only for the test; a name that is not blank is shown as it is stored.
    const QString name = settings.etablissementNom.trimmed().isEmpty() ? QStringLiteral("TiraVend")
                                                                       : settings.etablissementNom;
    left->addText(name, PdfTextStyle{18, true});
    if (!settings.adresse.trimmed().isEmpty())
        left->addText(settings.adresse, PdfTextStyle{9, false, FactureBlocks::kGrey});
    // One of the two identifiers is enough to show the line, and both captions are then printed,
    // the missing one with nothing after it.
    if (!settings.idNat.trimmed().isEmpty() || !settings.rccm.trimmed().isEmpty())
        left->addText(QStringLiteral("ID Nat: ") + settings.idNat + QStringLiteral("  RCCM: ") + settings.rccm,
                      PdfTextStyle{8, false, FactureBlocks::kGrey});

    auto right = std::make_unique<PdfStackBlock>();
    right->addText(QStringLiteral("FACTURE"), PdfTextStyle{22, true, FactureBlocks::kBlue}.withAlign(Qt::AlignRight));
    right->addText(QStringLiteral("N ") + numero, PdfTextStyle{10, true}.withAlign(Qt::AlignRight));
    right->addText(Format::date(toQt(detail.dateFacture)),
                   PdfTextStyle{9, false, FactureBlocks::kGrey}.withAlign(Qt::AlignRight));

    auto row = std::make_unique<PdfRowBlock>(kGap);
    row->add(std::move(left));
    row->add(std::move(right), PdfRowBlock::kNatural);
    return row;
}

} // namespace

QCoro::Task<> FacturePdfShareService::shareFacturePdf(FactureDetail detail)
{
    // The name has to be taken before the next line moves the sale away; afterwards `detail` no
    // longer holds a usable number.
    const QString fileName = _fileName(detail);
    QByteArray bytes = co_await buildFacturePdf(std::move(detail));
    co_await ShareService::installed().share(std::move(bytes), fileName);
}

QCoro::Task<QByteArray> FacturePdfShareService::buildFacturePdf(FactureDetail detail)
{
    std::function<QCoro::Task<>()> refresh = [] { return SettingsService::instance().refreshFacturationFromServer(); };
    co_await runBestEffortAsync("FACTURE_PDF_SETTINGS_REFRESH_FAILED", std::move(refresh));
    // Read after the awaited refresh, so that values it brought in are used, and kept as a copy
    // for the whole layout.
    const FacturationSettings settings = SettingsService::instance().facturation();
    co_return layoutFacturePdf(detail, settings);
}

QByteArray FacturePdfShareService::layoutFacturePdf(const FactureDetail& detail, const FacturationSettings& settings)
{
    const double tax = Format::toDouble(toQt(detail.taxe));
    const double subtotal = Format::toDouble(toQt(detail.sousTotal));
    const double total = Format::toDouble(toQt(detail.total));
    const double rate = _resolveTauxTva(tax, subtotal, total, settings.tvaPercent);
    const QString numero = _safeNumero(detail);
    const FactureBlocks parts = pdfParts();

    // The flow draws on the writer's canvas, so the writer is declared first and outlives it;
    // finish() comes last, once every block has been added.
    PdfBytesWriter writer;
    PageFlow flow(writer.canvas(), QPageSize(QPageSize::A4), QPageLayout::Portrait, kMargin);
    flow.add(*pdfHeader(detail, settings, numero));
    flow.addSpace(kGap);

    const QString client = detail.clientNom.empty() ? QStringLiteral("Client occasionnel") : toQt(detail.clientNom);
    flow.add(*parts.framedRows({{QStringLiteral("Client"), client},
                                {QStringLiteral("Statut"), Format::status(toQt(detail.statut), false)}}));
    flow.addSpace(kGap);

    // A sale without lines gets a shaded notice in place of a table with nothing but its heading.
    if (detail.lignes.empty()) {
        PdfBoxBlock::Style empty;
        empty.fill = FactureBlocks::kShade;
        empty.padding = QMarginsF(10, 10, 10, 10);
        flow.add(PdfBoxBlock(
            std::make_unique<PdfTextBlock>(QStringLiteral("Aucun article detaille trouve pour cette vente."), PdfTextStyle{10}),
            empty));
    } else {
        flow.addTable(parts.linesTable(detail));
    }
    flow.addSpace(kGap);

    const QString taxLabel = QStringLiteral("TVA ") + Format::number(rate) + QStringLiteral(" %");
    PdfRowBlock totalsRow;
    // The empty stack is a spacer that keeps the totals on the right. A4 is about 595 points wide,
    // which leaves 544 between the margins: 230 for the totals and the rest for the spacer and any
    // gap.
    totalsRow.add(std::make_unique<PdfStackBlock>());
    totalsRow.add(parts.totals(detail, taxLabel, QStringLiteral("Total TTC")), 230);
    flow.add(totalsRow);

    flow.addAtFoot(PdfTextBlock(QStringLiteral("Merci pour votre achat."),
                                PdfTextStyle{9, false, FactureBlocks::kGrey}.withAlign(Qt::AlignHCenter)));
    return writer.finish();
}

double FacturePdfShareService::_resolveTauxTva(double tax, double subtotal, double total, double settingsPercent)
{
    // With tax 16 on a subtotal of 100 the rate is 16. Both figures must be above zero, which also
    // rules out a division by zero.
    if (tax > 0 && subtotal > 0)
        return tax / subtotal * 100;
    // Without a usable subtotal the untaxed amount is worked out from the total: tax 16 in a total
    // of 116 leaves 100, so again 16. A tax as large as the total falls through to the settings'
    // percent.
    if (tax > 0 && total - tax > 0)
        return tax / (total - tax) * 100;
    return settingsPercent >= 0 ? settingsPercent : 0;
}

QString FacturePdfShareService::_fileName(const FactureDetail& detail)
{
    static const QRegularExpression otherRun(QStringLiteral("[^A-Za-z0-9_-]+"));
    QString numero = _safeNumero(detail);
    // The + makes a whole run one underscore: "A / 12" becomes "A_12". Accented letters are
    // replaced too.
    numero.replace(otherRun, QStringLiteral("_"));
    return QStringLiteral("facture_vente_") + numero + QStringLiteral(".pdf");
}

QString FacturePdfShareService::_safeNumero(const FactureDetail& detail)
{
    const QString numero = toQt(detail.numero).trimmed();
    // A sale without a number, or with a blank one, is named after its id: 42 gives "LOCAL-42".
    // The header and the file name both use this result, so they agree.
    return numero.isEmpty() ? QStringLiteral("LOCAL-") + QString::number(detail.id) : numero;
}
