#include "services/facture_pdf_share_service.h"

#include "core/logging/best_effort.h"
#include "core/pdf/page_flow.h"
#include "core/pdf/pdf_box_block.h"
#include "core/pdf/pdf_bytes_writer.h"
#include "core/pdf/pdf_row_block.h"
#include "core/pdf/pdf_stack_block.h"
#include "core/pdf/pdf_table.h"
#include "core/pdf/pdf_text_block.h"
#include "core/platform/share_service.h"
#include "core/settings/settings_service.h"
#include "services/facture_text_format.h"

#include <QRegularExpression>

namespace {

using Format = FactureTextFormat;

constexpr double kMargin = 25.51; // 9 mm
constexpr double kGap = 12;
const QColor kGrey(97, 97, 97);
const QColor kDarkBlue(0x0D47A1);
const QColor kHeadingGrey(0xEEEEEE);
const QColor kLightGrey(0xF5F5F5);

PdfTextStyle invoiceStyle(double size, bool bold = false, QColor color = Qt::black)
{
    return PdfTextStyle{size, bold, color};
}

QString invoiceText(const std::string& value)
{
    return QString::fromStdString(value);
}

std::unique_ptr<PdfBlock> header(const FactureDetail& detail, const FacturationSettings& settings, const QString& numero)
{
    auto left = std::make_unique<PdfStackBlock>();
    const QString name = settings.etablissementNom.trimmed().isEmpty() ? QStringLiteral("TiraVend")
                                                                       : settings.etablissementNom;
    left->addText(name, invoiceStyle(18, true));
    if (!settings.adresse.trimmed().isEmpty())
        left->addText(settings.adresse, invoiceStyle(9, false, kGrey));
    if (!settings.idNat.trimmed().isEmpty() || !settings.rccm.trimmed().isEmpty())
        left->addText(QStringLiteral("ID Nat: ") + settings.idNat + QStringLiteral("  RCCM: ") + settings.rccm,
                      invoiceStyle(8, false, kGrey));

    auto right = std::make_unique<PdfStackBlock>();
    right->addText(QStringLiteral("FACTURE"), invoiceStyle(22, true, kDarkBlue).withAlign(Qt::AlignRight));
    right->addText(QStringLiteral("N ") + numero, invoiceStyle(10, true).withAlign(Qt::AlignRight));
    right->addText(Format::date(invoiceText(detail.dateFacture)), invoiceStyle(9, false, kGrey).withAlign(Qt::AlignRight));

    auto row = std::make_unique<PdfRowBlock>(kGap);
    row->add(std::move(left));
    row->add(std::move(right), PdfRowBlock::kNatural);
    return row;
}

PdfTable linesTable(const FactureDetail& detail)
{
    PdfTable::Style style;
    style.heading = invoiceStyle(9, true);
    style.headingFill = kHeadingGrey;
    style.body = invoiceStyle(9);
    style.cellPadding = QMarginsF(6, 5, 6, 5);
    PdfTable table({QStringLiteral("Article"), QStringLiteral("Qte"), QStringLiteral("Prix"), QStringLiteral("Total")},
                   {46, 12, 21, 21}, style);
    for (const FactureLine& line : detail.lignes) {
        const QString designation = line.designation.empty() ? QStringLiteral("Article") : invoiceText(line.designation);
        table.addRow({designation, Format::quantity(invoiceText(line.quantite)), Format::amount(invoiceText(line.prixUnitaire)),
                      Format::amount(invoiceText(line.totalLigne))});
    }
    return table;
}

} // namespace

QCoro::Task<> FacturePdfShareService::shareFacturePdf(FactureDetail detail)
{
    const QString fileName = _fileName(detail);
    QByteArray bytes = co_await buildFacturePdf(std::move(detail));
    co_await ShareService::installed().share(std::move(bytes), fileName);
}

QCoro::Task<QByteArray> FacturePdfShareService::buildFacturePdf(FactureDetail detail)
{
    std::function<QCoro::Task<>()> refresh = [] { return SettingsService::instance().refreshFacturationFromServer(); };
    co_await runBestEffortAsync("FACTURE_PDF_SETTINGS_REFRESH_FAILED", std::move(refresh));
    const FacturationSettings settings = SettingsService::instance().facturation();
    co_return layoutFacturePdf(detail, settings);
}

QByteArray FacturePdfShareService::layoutFacturePdf(const FactureDetail& detail, const FacturationSettings& settings)
{
    const double tax = Format::toDouble(invoiceText(detail.taxe));
    const double subtotal = Format::toDouble(invoiceText(detail.sousTotal));
    const double total = Format::toDouble(invoiceText(detail.total));
    const double discount = Format::toDouble(invoiceText(detail.remise));
    const double rate = _resolveTauxTva(tax, subtotal, total, settings.tvaPercent);
    const QString numero = _safeNumero(detail);

    PdfBytesWriter writer;
    PageFlow flow(writer.canvas(), QPageSize(QPageSize::A4), QPageLayout::Portrait, kMargin);
    flow.add(*header(detail, settings, numero));
    flow.addSpace(kGap);

    PdfStackBlock client;
    client.add(_info(QStringLiteral("Client"),
                     detail.clientNom.empty() ? QStringLiteral("Client occasionnel") : invoiceText(detail.clientNom)));
    client.add(_info(QStringLiteral("Statut"), Format::status(invoiceText(detail.statut), false)));
    PdfBoxBlock::Style frame;
    frame.borderWidth = 1;
    frame.borderColor = QColor(189, 189, 189);
    frame.radius = 5;
    frame.padding = QMarginsF(8, 8, 8, 8);
    flow.add(PdfBoxBlock(std::make_unique<PdfStackBlock>(std::move(client)), frame));
    flow.addSpace(kGap);

    if (detail.lignes.empty()) {
        PdfBoxBlock::Style empty;
        empty.fill = kLightGrey;
        empty.padding = QMarginsF(10, 10, 10, 10);
        flow.add(PdfBoxBlock(
            std::make_unique<PdfTextBlock>(QStringLiteral("Aucun article detaille trouve pour cette vente."), invoiceStyle(10)),
            empty));
    } else {
        flow.addTable(linesTable(detail));
    }
    flow.addSpace(kGap);

    auto totals = std::make_unique<PdfStackBlock>();
    totals->add(_summary(QStringLiteral("Sous-total"), Format::amount(invoiceText(detail.sousTotal))));
    if (discount > 0)
        totals->add(_summary(QStringLiteral("Remise"), QStringLiteral("- ") + Format::amount(invoiceText(detail.remise))));
    totals->add(_summary(QStringLiteral("TVA ") + Format::number(rate) + QStringLiteral(" %"),
                         Format::amount(invoiceText(detail.taxe))));
    totals->add(_summary(QStringLiteral("Total TTC"), Format::amount(invoiceText(detail.total)), true));
    totals->add(_summary(QStringLiteral("Paye"), Format::amount(invoiceText(detail.montantPaye))));
    totals->add(_summary(QStringLiteral("Reste"), Format::amount(invoiceText(detail.resteAPayer))));
    PdfBoxBlock::Style shaded;
    shaded.fill = kLightGrey;
    shaded.padding = QMarginsF(9, 9, 9, 9);
    PdfRowBlock totalsRow;
    totalsRow.add(std::make_unique<PdfStackBlock>());
    totalsRow.add(std::make_unique<PdfBoxBlock>(std::move(totals), shaded), 230);
    flow.add(totalsRow);

    flow.addAtFoot(PdfTextBlock(QStringLiteral("Merci pour votre achat."),
                                invoiceStyle(9, false, kGrey).withAlign(Qt::AlignHCenter)));
    return writer.finish();
}

double FacturePdfShareService::_resolveTauxTva(double tax, double subtotal, double total, double settingsPercent)
{
    if (tax > 0 && subtotal > 0)
        return tax / subtotal * 100;
    if (tax > 0 && total - tax > 0)
        return tax / (total - tax) * 100;
    return settingsPercent >= 0 ? settingsPercent : 0;
}

QString FacturePdfShareService::_fileName(const FactureDetail& detail)
{
    static const QRegularExpression otherRun(QStringLiteral("[^A-Za-z0-9_-]+"));
    QString numero = _safeNumero(detail);
    numero.replace(otherRun, QStringLiteral("_"));
    return QStringLiteral("facture_vente_") + numero + QStringLiteral(".pdf");
}

QString FacturePdfShareService::_safeNumero(const FactureDetail& detail)
{
    const QString numero = invoiceText(detail.numero).trimmed();
    return numero.isEmpty() ? QStringLiteral("LOCAL-") + QString::number(detail.id) : numero;
}

std::unique_ptr<PdfBlock> FacturePdfShareService::_info(const QString& label, const QString& value)
{
    auto row = std::make_unique<PdfRowBlock>();
    row->add(std::make_unique<PdfTextBlock>(label + QStringLiteral(" :"), invoiceStyle(9, true)), 54);
    row->add(std::make_unique<PdfTextBlock>(value, invoiceStyle(9)));
    PdfBoxBlock::Style below;
    below.padding = QMarginsF(0, 0, 0, 3);
    return std::make_unique<PdfBoxBlock>(std::move(row), below);
}

std::unique_ptr<PdfBlock> FacturePdfShareService::_summary(const QString& label, const QString& value, bool bold)
{
    auto row = std::make_unique<PdfRowBlock>(6);
    row->add(std::make_unique<PdfTextBlock>(label, invoiceStyle(9, bold)));
    row->add(std::make_unique<PdfTextBlock>(value, invoiceStyle(9, bold).withAlign(Qt::AlignRight)), PdfRowBlock::kNatural);
    PdfBoxBlock::Style around;
    around.padding = QMarginsF(0, 2.5, 0, 2.5);
    return std::make_unique<PdfBoxBlock>(std::move(row), around);
}
