/*
 * Turns an operations report into PDF bytes through two entries that meet in _writePdf. build
 * moves its values into a worker job and awaits it, while the JSON entry first checks and rebuilds
 * its input. _writePdf draws the summary, then has forEachSection describe the tables one by one
 * and passes each to _addSection, which pulls rows through a callback. Laying out the sections
 * empties the report's lists as it goes, so a report serves for one document. Number and text
 * formatting goes through Formats, and cell clipping through _safeText.
 */
#include "services/operations_report_pdf_service.h"

#include "core/pdf/page_flow.h"
#include "core/pdf/pdf_box_block.h"
#include "core/pdf/pdf_bytes_writer.h"
#include "core/pdf/pdf_row_block.h"
#include "core/pdf/pdf_stack_block.h"
#include "core/pdf/pdf_table.h"
#include "core/pdf/pdf_text_block.h"
#include "core/utils/money.h"
#include "core/utils/money_text.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

// Page margins: the summary's portrait pages use the first, the sections' landscape pages the
// second.
constexpr double kSummaryMargin = 28;
constexpr double kSectionMargin = 22;
// A section opens on a new page unless its title, heading and first rows fit.
constexpr double kSectionLead = 90;
constexpr double kSectionGap = 16;
const QColor kReportGrey(97, 97, 97);
// A colour given as one number is read as 0xRRGGBB and is opaque: here red 0x19, green 0x76, blue
// 0xD2.
const QColor kBlue(0x1976D2);
const QColor kLightBlue(0xE3F2FD);

PdfTextStyle reportStyle(double size, bool bold = false, QColor color = Qt::black)
{
    return PdfTextStyle{size, bold, color};
}

QString reportText(const std::string& value)
{
    return QString::fromStdString(value);
}

// An absent value becomes an empty text, which firstPresent then skips like a blank one.
QString reportText(const std::optional<std::string>& value)
{
    return value ? QString::fromStdString(*value) : QString();
}

// The first of the texts that is not blank, else `fallback`.
QString firstPresent(std::initializer_list<QString> texts, const QString& fallback)
{
    for (const QString& candidate : texts) {
        // Trimming serves the test alone: the text that is chosen comes back with its own spaces,
        // which _safeText tidies later.
        if (!candidate.trimmed().isEmpty())
            return candidate;
    }
    return fallback;
}

// Value formats of the document: amounts as every screen writes them, figures
// rounded half away from zero through the money helper.
class Formats {
public:
    explicit Formats(QString currency) : m_currency(std::move(currency)) {}

    QString money(double amount) const
    {
        return MoneyText::amount(amount, m_currency);
    }

    // The sign tells the direction of the operation, taken from isSortie and not from the number.
    // An operation without an amount prints as zero, still with its sign.
    QString signedMoney(const OperationReportItem& item) const
    {
        return (item.isSortie() ? QStringLiteral("- ") : QStringLiteral("+ ")) + money(item.amount.value_or(0));
    }

    static QString twoDecimals(double value)
    {
        const std::optional<Money> exact = Money::fromDouble(value);
        // A value that Money cannot represent still gets a text, from Qt's fixed notation with two
        // decimals.
        return exact ? reportText(exact->toText()) : QString::number(value, 'f', 2);
    }

    static QString quantity(const std::optional<double>& value)
    {
        return QStringLiteral("Qte ") + twoDecimals(value.value_or(0));
    }

    static QString date(const std::string& value)
    {
        // Ten characters are the length of YYYY-MM-DD, so an ISO timestamp loses its time part. A
        // shorter text passes whole.
        return reportText(value).left(10);
    }

    static QString coverage(const std::optional<double>& days)
    {
        // Without a known, finite number of days there is no coverage to print, so the cell shows
        // a dash.
        if (!days || !std::isfinite(*days))
            return QStringLiteral("-");
        // Rounding is done before formatting, so that halves go away from zero: 2.25 becomes 22.5,
        // then 23, and prints as "2.3 j".
        return QString::number(std::round(*days * 10) / 10, 'f', 1) + QStringLiteral(" j");
    }

    static QString status(const std::string& code)
    {
        // Status codes are printed as words by turning underscores into blanks: "a_b" reads "a b".
        return reportText(code).replace(QLatin1Char('_'), QLatin1Char(' '));
    }

private:
    QString m_currency;
};

std::unique_ptr<PdfBlock> kpiCell(const QString& label, const QString& value)
{
    auto content = std::make_unique<PdfStackBlock>();
    content->addText(label, reportStyle(8.5, false, kReportGrey), 3);
    content->addText(value, reportStyle(11, true));
    PdfBoxBlock::Style frame;
    frame.borderWidth = 0.5;
    frame.borderColor = QColor(189, 189, 189);
    frame.padding = QMarginsF(7, 6, 7, 6);
    // The box takes ownership of the stack, and the row in kpiTable then takes ownership of the
    // box.
    return std::make_unique<PdfBoxBlock>(std::move(content), frame);
}

using Kpi = std::pair<QString, QString>;

// A bordered grid of two rows of three key figures.
PdfStackBlock kpiTable(const std::array<Kpi, 6>& figures)
{
    PdfStackBlock grid;
    for (int row = 0; row < 2; ++row) {
        auto cells = std::make_unique<PdfRowBlock>();
        for (int column = 0; column < 3; ++column) {
            // Figures fill the grid row by row: row 1, column 2 gives 1 * 3 + 2 = 5, the last of
            // the six. The array's size and the two loop limits must change together.
            const Kpi& figure = figures[static_cast<std::size_t>(row * 3 + column)];
            cells->add(kpiCell(figure.first, figure.second));
        }
        grid.add(std::move(cells));
    }
    return grid;
}

// Draws the portrait part from top to bottom in a flow of its own, which ends with this method,
// before the landscape flow is opened on the same canvas. It reads the summary and the settings
// and leaves the report untouched.
void addSummary(PdfCanvas& canvas, const OperationsReport& report, const FacturationSettings& settings,
                const Formats& f, const QString& periodLabel)
{
    using S = OperationsReportPdfService;
    const OperationsReportSummary& s = report.summary;
    PageFlow flow(canvas, QPageSize(QPageSize::A4), QPageLayout::Portrait, kSummaryMargin);
    flow.add(PdfTextBlock(S::_safeText(settings.etablissementNom, 100), reportStyle(19, true)));

    QStringList contact;
    // Blank parts are left out here, so the joined line has no separator with nothing beside it.
    // Each part is clipped on its own, so one long address cannot push out the others.
    auto addPart = [&contact](const QString& part) {
        if (!part.trimmed().isEmpty())
            contact << S::_safeText(part, 80);
    };
    addPart(settings.adresse);
    addPart(settings.telephone);
    // The three identifiers are tested before their label is added: "ID Nat: " with nothing behind
    // it is not blank, and addPart would let it through.
    if (!settings.idNat.trimmed().isEmpty())
        addPart(QStringLiteral("ID Nat: ") + settings.idNat);
    if (!settings.rccm.trimmed().isEmpty())
        addPart(QStringLiteral("RCCM: ") + settings.rccm);
    if (!settings.nif.trimmed().isEmpty())
        addPart(QStringLiteral("NIF: ") + settings.nif);
    // A business with no contact details gets no line at all, rather than an empty one.
    if (!contact.isEmpty())
        flow.add(PdfTextBlock(contact.join(QStringLiteral(" | ")), reportStyle(9, false, kReportGrey)));
    flow.addSpace(4);
    flow.addHorizontalLine(1, kBlue);
    flow.addSpace(4);
    flow.add(PdfTextBlock(QStringLiteral("Rapport commercial"), reportStyle(17, true)));
    flow.add(PdfTextBlock(QStringLiteral("Periode : ") + S::_safeText(periodLabel, 80), reportStyle(10)));
    flow.addSpace(12);

    // The first pair names its type because std::array wraps a plain array: a bare brace in first
    // place would be taken for that inner array, and the list would not compile.
    flow.add(kpiTable({Kpi{QStringLiteral("Chiffre daffaires"), f.money(s.salesTotal)},
                       {QStringLiteral("Montant encaisse"), f.money(s.collectedTotal)},
                       {QStringLiteral("Depenses validees"), f.money(s.expensesTotal)},
                       {QStringLiteral("Solde commercial"), f.money(s.commercialNetTotal)},
                       {QStringLiteral("Creances clients"), f.money(s.receivablesTotal)},
                       {QStringLiteral("Ticket moyen"), f.money(s.averageTicket)}}));
    flow.addSpace(10);
    // Quantities can be fractional and get two decimals, while counts of products print as whole
    // numbers.
    flow.add(kpiTable({Kpi{QStringLiteral("Unites vendues"), Formats::twoDecimals(s.unitsSold)},
                       {QStringLiteral("Produits vendus"), QString::number(s.productsSoldCount)},
                       {QStringLiteral("Stock restant"), Formats::twoDecimals(s.stockUnitsTotal)},
                       {QStringLiteral("Valeur stock achat"), f.money(s.stockPurchaseValue)},
                       {QStringLiteral("Ruptures"), QString::number(s.outOfStockCount)},
                       {QStringLiteral("A commander"), QString::number(s.reorderProductsCount)}}));
    flow.addSpace(14);
    flow.add(PdfTextBlock(QStringLiteral("Lecture financiere"), reportStyle(13, true)));
    flow.addSpace(6);
    // The label of the net result comes with the summary, so the wording can follow the result;
    // the other five labels are fixed.
    flow.add(kpiTable({Kpi{QStringLiteral("Marge commerciale"), f.money(s.grossMarginTotal)},
                       {reportText(s.resultLabel), f.money(s.netResultTotal)},
                       {QStringLiteral("Achats / investissements"), f.money(s.purchasesInvestmentTotal)},
                       {QStringLiteral("Cout des produits vendus"), f.money(s.costOfGoodsSoldTotal)},
                       {QStringLiteral("Ecart a encaisser"), f.money(s.collectionGapTotal)},
                       {QStringLiteral("Valeur stock restant"), f.money(s.remainingStockValue)}}));
    flow.addSpace(6);
    const QString explanation =
        s.financeExplanation.empty()
            ? QStringLiteral("Lecture estimative rapprochant ventes, cout des articles, depenses, encaissements et "
                             "investissements.")
            : reportText(s.financeExplanation);
    // The explanation is allowed 420 characters, far more than a table cell, because it is a
    // paragraph that the text block can wrap.
    flow.add(PdfTextBlock(S::_safeText(explanation, 420), reportStyle(9, false, kReportGrey)));
    flow.addSpace(16);

    flow.add(PdfTextBlock(QStringLiteral("Synthese"), reportStyle(13, true)));
    flow.addSpace(6);
    // The bullet is written as an escape, so it does not depend on the encoding in which this
    // source is read.
    const QString bullet = QStringLiteral("\u2022 ");
    PdfStackBlock synthesis;
    synthesis.addText(bullet + QString::number(s.salesCount) + QStringLiteral(" vente(s)"), reportStyle(10), 2);
    synthesis.addText(bullet + QString::number(s.expensesCount) + QStringLiteral(" depense(s) validee(s)"), reportStyle(10), 2);
    synthesis.addText(bullet + QString::number(s.cashMovementsCount) + QStringLiteral(" mouvement(s) de tresorerie"),
                      reportStyle(10), 2);
    synthesis.addText(bullet + QString::number(s.stockMovementsCount) + QStringLiteral(" mouvement(s) de stock"),
                      reportStyle(10), 2);
    synthesis.addText(bullet + QString::number(s.outOfStockCount) + QStringLiteral(" rupture(s) et ") +
                          QString::number(s.reorderProductsCount) + QStringLiteral(" produit(s) a reapprovisionner"),
                      reportStyle(10));
    flow.add(synthesis);
    flow.addSpace(18);
    flow.add(PdfTextBlock(S::_safeText(settings.signatureFacture, 180),
                          reportStyle(9, false, kReportGrey).withAlign(Qt::AlignHCenter)));
}

// Rows of a section's table laid out at a time: a year's list is never held
// as cells, only the part being laid out.
constexpr std::size_t kTablePart = 256;

// One section of the document: its title, headings, column weights, cell
// limit, and its rows, made one at a time as the table reaches them.
struct Section {
    QString title;
    QStringList headers;
    std::vector<double> weights;
    // The longest text a cell may hold, in characters, with the "..." of a clipped text counted
    // in.
    int limit = 72;
    // Zero is a valid count: _addSection then prints a sentence in place of the table and does not
    // call `row`.
    std::size_t count = 0;
    // The callback refers to values held elsewhere, so a Section must not outlive the list it was
    // made from. For operation lists it may be called once per index.
    std::function<QStringList(std::size_t)> row;
};

// A section over a list of values: row i is `cells(values[i])`.
template <typename T, typename Cells>
Section sectionOf(QString title, QStringList headers, std::vector<double> weights, int limit,
                  const std::vector<T>& values, Cells cells)
{
    // The list is captured by reference and must stay alive until the section is laid out. `cells`
    // is captured by copy, since the parameter is gone once this function returns.
    return Section{std::move(title), std::move(headers), std::move(weights), limit, values.size(),
                   [&values, cells](std::size_t i) { return cells(values[i]); }};
}

// An operation as the worker's JSON input gives it back, so both doors print
// the same cells: a JSON round trip leaves every text as it is and reads a
// number that is not finite as absent. Done on the values: a month's PDF has
// tens of thousands of lines, and a JSON copy of each took a fifth of its time.
OperationReportItem asExported(OperationReportItem op)
{
    // The loop goes over pointers to the four numbers, so the edit lands in `op` itself, which is
    // this function's own copy. A NaN amount ends up absent and then prints as zero.
    for (std::optional<double>* number : {&op.amount, &op.paidAmount, &op.dueAmount, &op.quantity}) {
        if (*number && !std::isfinite(**number))
            *number = std::nullopt;
    }
    return op;
}

// An operation list taken out of the report: each line is read once, then
// released, so a whole year's lines are never held twice.
template <typename Cells>
Section operationSection(QString title, QStringList headers, std::vector<double> weights,
                         std::vector<OperationReportItem>& taken, Cells cells)
{
    return Section{std::move(title), std::move(headers), std::move(weights), 72, taken.size(),
                   [&taken, cells](std::size_t i) {
                       // Reading a line leaves an empty one in its place, so asking for the same
                       // index twice would print blanks the second time. _addSection asks for each
                       // index once, in rising order. The vector keeps its size, so `count` stays
                       // right.
                       const OperationReportItem op = asExported(std::exchange(taken[i], {}));
                       return cells(op);
                   }};
}

// Builds the sections one after the other and hands each to `layOut`.
void forEachSection(OperationsReport& report, const Formats& f, const std::function<void(const Section&)>& layOut)
{
    // The analysis passes through JSON so that it holds the same values as one that came in
    // through the JSON entry. The source is emptied right after, and the sections below read the
    // rebuilt copy.
    const ProductAnalysis analysis = ProductAnalysis::fromJson(report.productAnalysis.toJson());
    report.productAnalysis = {};

    layOut(sectionOf(QStringLiteral("Ventes par produit"),
                     {QStringLiteral("Produit"), QStringLiteral("Qte vendue"), QStringLiteral("Chiffre daffaires"),
                      QStringLiteral("Stock restant"), QStringLiteral("Seuil"), QStringLiteral("Couverture"),
                      QStringLiteral("Etat"), QStringLiteral("Action")},
                     {2.4, 1, 1.3, 1, 0.9, 1, 1.2, 2.4}, 48, analysis.salesByProduct,
                     [&f](const ProductPerformanceItem& p) -> QStringList {
                         // The action joins the advice and the quantity to order, which is added
                         // when it is above zero: 12 appends "Commander " and the formatted 12.
                         // The two blanks between them shrink to one in _safeText, and the joined
                         // text shares the limit of 48 characters.
                         QString action = reportText(p.recommendation);
                         if (p.reorderQuantity > 0)
                             action += QStringLiteral("  Commander ") + Formats::twoDecimals(p.reorderQuantity);
                         return {reportText(p.productName), Formats::twoDecimals(p.quantitySold), f.money(p.salesAmount),
                                 Formats::twoDecimals(p.currentStock), Formats::twoDecimals(p.stockMinimum),
                                 Formats::coverage(p.stockCoverageDays), Formats::status(p.stockStatus), action};
                     }));

    // A row callback receives a value without its index, so the rank is stored beside the product.
    // It is the list's size before the insertion plus one: the first product gets 0 + 1 = 1.
    std::vector<std::pair<int, ProductPerformanceItem>> top;
    for (const ProductPerformanceItem& p : analysis.topSellingProducts)
        top.emplace_back(static_cast<int>(top.size()) + 1, p);
    layOut(sectionOf(QStringLiteral("Produits les plus vendus"),
                     {QStringLiteral("Rang"), QStringLiteral("Produit"), QStringLiteral("Qte vendue"), QStringLiteral("CA"),
                      QStringLiteral("Stock"), QStringLiteral("Etat")},
                     {0.6, 3, 1, 1.2, 1, 1.3}, 48, top,
                     [&f](const std::pair<int, ProductPerformanceItem>& ranked) -> QStringList {
                         const ProductPerformanceItem& p = ranked.second;
                         return {QString::number(ranked.first), reportText(p.productName),
                                 Formats::twoDecimals(p.quantitySold), f.money(p.salesAmount),
                                 Formats::twoDecimals(p.currentStock), Formats::status(p.stockStatus)};
                     }));

    layOut(sectionOf(QStringLiteral("Produits moins vendus ou dormants"),
                     {QStringLiteral("Produit"), QStringLiteral("Qte vendue"), QStringLiteral("CA"),
                      QStringLiteral("Stock restant"), QStringLiteral("Recommandation")},
                     {3, 1, 1.2, 1, 3}, 58, analysis.leastSellingProducts,
                     [&f](const ProductPerformanceItem& p) -> QStringList {
                         return {reportText(p.productName), Formats::twoDecimals(p.quantitySold), f.money(p.salesAmount),
                                 Formats::twoDecimals(p.currentStock), reportText(p.recommendation)};
                     }));

    layOut(sectionOf(QStringLiteral("Reapprovisionnement conseille"),
                     {QStringLiteral("Produit"), QStringLiteral("Stock actuel"), QStringLiteral("Seuil"),
                      QStringLiteral("Qte conseillee"), QStringLiteral("Motif")},
                     {3, 1, 1, 1.1, 3}, 58, analysis.reorderSuggestions,
                     [](const ProductPerformanceItem& p) -> QStringList {
                         // This row prints quantities and no amounts, so the callback has no need
                         // of the currency held by `f`.
                         return {reportText(p.productName), Formats::twoDecimals(p.currentStock),
                                 Formats::twoDecimals(p.stockMinimum), Formats::twoDecimals(p.reorderQuantity),
                                 reportText(p.recommendation)};
                     }));

    // The list is moved out of the report, not copied, and has to live in a local variable because
    // the section refers to it while it is laid out.
    std::vector<OperationReportItem> commercial = std::exchange(report.commercialOperations, {});
    layOut(operationSection(
        QStringLiteral("Activite commerciale"),
        {QStringLiteral("Date"), QStringLiteral("Nature"), QStringLiteral("Client / beneficiaire"),
         QStringLiteral("Reference"), QStringLiteral("Statut"), QStringLiteral("Montant")},
        {1, 0.9, 2.6, 1.6, 1.1, 1.3}, commercial, [&f](const OperationReportItem& op) -> QStringList {
            // The nature column follows isExpense, while the sign of the amount follows isSortie
            // inside signedMoney. The name column takes the first text present among client,
            // beneficiary and category.
            return {Formats::date(op.date), op.isExpense() ? QStringLiteral("Depense") : QStringLiteral("Vente"),
                    firstPresent({reportText(op.clientName), reportText(op.beneficiary), reportText(op.categoryName)},
                                 QStringLiteral("-")),
                    firstPresent({reportText(op.reference)}, QStringLiteral("-")),
                    firstPresent({reportText(op.status)}, QStringLiteral("-")), f.signedMoney(op)};
        }));
    commercial = {};

    std::vector<OperationReportItem> cash = std::exchange(report.cashOperations, {});
    layOut(operationSection(
        QStringLiteral("Tresorerie"),
        {QStringLiteral("Date"), QStringLiteral("Flux"), QStringLiteral("Caisse / client"), QStringLiteral("Libelle"),
         QStringLiteral("Reference"), QStringLiteral("Montant")},
        {1, 0.8, 2, 2.4, 1.5, 1.3}, cash, [&f](const OperationReportItem& op) -> QStringList {
            // Here the flow column and the sign of the amount rest on the same test, isSortie, so
            // they agree on every line. The label is printed as it is, even when blank.
            return {Formats::date(op.date), op.isSortie() ? QStringLiteral("Sortie") : QStringLiteral("Entree"),
                    firstPresent({reportText(op.caisseName), reportText(op.clientName)}, QStringLiteral("-")),
                    reportText(op.label), firstPresent({reportText(op.reference)}, QStringLiteral("-")),
                    f.signedMoney(op)};
        }));
    cash = {};

    std::vector<OperationReportItem> stock = std::exchange(report.stockOperations, {});
    layOut(operationSection(
        QStringLiteral("Mouvements de stock"),
        {QStringLiteral("Date"), QStringLiteral("Mouvement"), QStringLiteral("Produit"), QStringLiteral("Motif"),
         QStringLiteral("Reference"), QStringLiteral("Quantite")},
        {1, 1, 2.4, 2.4, 1.5, 1.1}, stock, [](const OperationReportItem& op) -> QStringList {
            // The quantity carries no added sign: the direction is told by the movement column.
            // The reason falls back from the description to the label, which may itself be blank.
            return {Formats::date(op.date), op.isSortie() ? QStringLiteral("Sortie") : QStringLiteral("Entree"),
                    firstPresent({reportText(op.productName)}, QStringLiteral("-")),
                    firstPresent({reportText(op.description)}, reportText(op.label)),
                    firstPresent({reportText(op.reference)}, QStringLiteral("-")), Formats::quantity(op.quantity)};
        }));
}

// A blank text counts as absent.
QString unlessBlank(const QString& value, const QString& fallback)
{
    // A text that holds more than blanks is returned as it was given, with its outer spaces.
    return value.trimmed().isEmpty() ? fallback : value;
}

QString inputTextOr(const Json& input, const char* key, const QString& fallback)
{
    // find leaves the input unchanged and answers end for a missing key. A value of another type,
    // such as a number or null, is treated like a missing one and not as an error.
    const auto found = input.find(key);
    if (found == input.end() || !found->is_string())
        return fallback;
    return unlessBlank(QString::fromStdString(found->get<std::string>()), fallback);
}

// What the worker hands back: the bytes, or the error it met.
struct WorkerResult {
    // Filled when the work succeeded; empty when `error` is set.
    QByteArray bytes;
    // Null on success. Otherwise it keeps the exception with its own type, so build can throw it
    // again on the other side of the thread change.
    std::exception_ptr error;
};

} // namespace

// The parameters are taken by value and moved into the job, so the worker refers to nothing of the
// caller's. The job does not capture the service either: _writePdf is static.
QCoro::Task<QByteArray> OperationsReportPdfService::build(OperationsReport report, FacturationSettings settings,
                                                          QString currency, QString periodLabel) const
{
    // The worker takes the values as they are: writing a whole year's report
    // out as JSON and reading it back would hold it three times over.
    auto job = [report = std::move(report), settings = std::move(settings), currency = std::move(currency),
                periodLabel = std::move(periodLabel)]() mutable -> WorkerResult {
        try {
            // The settings make the same JSON round trip as in the other entry. They are small, so
            // this costs little, unlike the report.
            const FacturationSettings read = FacturationSettings::fromJson(settings.toJson());
            // The exchange hands the report over and leaves an empty one in the job, which
            // therefore does not hold its rows during the layout. This is why the lambda is
            // mutable.
            return {_writePdf(std::exchange(report, {}), read, unlessBlank(currency, QStringLiteral("FC")),
                              unlessBlank(periodLabel, QStringLiteral("Periode"))),
                    nullptr};
        } catch (...) { // handed to the caller on the interface thread
            return {{}, std::current_exception()};
        }
    };
    QFuture<WorkerResult> worker = QtConcurrent::run(std::move(job));
    // The coroutine is suspended here until the worker is done, without blocking the calling
    // thread.
    WorkerResult result = co_await worker;
    // The error is thrown from the coroutine itself, so it reaches whoever awaits the task.
    if (result.error)
        std::rethrow_exception(result.error);
    // The move is written out because `bytes` is a member: co_return moves a whole local variable
    // by itself, but not a part of one.
    co_return std::move(result.bytes);
}

QByteArray OperationsReportPdfService::_buildOperationsReportPdfIsolate(Json input)
{
    // The order of the tests matters: the type of the input is known before a key is looked up,
    // and a key is known to exist before it is read. Settings may be missing, but when the key is
    // there it must hold an object, so null is refused.
    if (!input.is_object() || !input.contains("report") || !input["report"].is_object() ||
        (input.contains("settings") && !input["settings"].is_object()))
        throw std::invalid_argument("REPORT_PDF_INPUT_INVALID");
    OperationsReport report = OperationsReport::fromJson(input["report"], "export");
    // Missing settings are read from an empty object, which leaves every field to the defaults of
    // fromJson.
    const FacturationSettings settings =
        FacturationSettings::fromJson(input.contains("settings") ? input["settings"] : Json::object());
    // Both texts are copied out before the input is released below.
    const QString currency = inputTextOr(input, "currency", QStringLiteral("FC"));
    const QString periodLabel = inputTextOr(input, "period_label", QStringLiteral("Periode"));
    input = Json(); // the rebuilt values are all that is needed from here on
    return _writePdf(std::move(report), settings, currency, periodLabel);
}

QByteArray OperationsReportPdfService::_writePdf(OperationsReport report, const FacturationSettings& settings,
                                                 const QString& currency, const QString& periodLabel)
{
    const Formats formats(currency);
    // The summary takes the JSON round trip for both entries, as the analysis does in
    // forEachSection, so the figures come out the same whichever entry was used.
    report.summary = OperationsReportSummary::fromJson(report.summary.toJson());
    PdfBytesWriter writer;
    addSummary(writer.canvas(), report, settings, formats, periodLabel);
    // The sections follow one another: a short period fits on a page or two.
    PageFlow sections(writer.canvas(), QPageSize(QPageSize::A4), QPageLayout::Landscape, kSectionMargin);
    // _addSection finishes with the section before this callback returns, so the references
    // captured here stay valid while they are used.
    forEachSection(report, formats, [&sections](const Section& section) {
        _addSection(sections, section.headers, section.weights, section.count,
                    [&section](std::size_t i) {
                        // Clipping happens at this one point for every cell of every table, so the
                        // row callbacks above can return raw text. It also covers texts with line
                        // breaks.
                        QStringList cells = section.row(i);
                        for (QString& cell : cells)
                            cell = _safeText(cell, section.limit);
                        return cells;
                    },
                    section.title);
    });
    return writer.finish();
}

QString OperationsReportPdfService::_safeText(const QString& text, int max)
{
    QString clean = text;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The length is measured after the blanks are collapsed, so spaces that disappear anyway do
    // not cause a cut.
    clean = clean.simplified();
    if (clean.size() > max)
        clean = clean.left(std::max(0, max - 3)) + QStringLiteral("...");
    return clean;
}

void OperationsReportPdfService::_addSection(PageFlow& flow, const QStringList& headers,
                                             const std::vector<double>& weights, std::size_t count,
                                             const std::function<QStringList(std::size_t)>& row, const QString& title)
{
    // The room is asked for before the title is drawn, so a title is not left alone at the foot of
    // a page.
    flow.keepRoom(kSectionLead);
    flow.add(PdfTextBlock(title, reportStyle(14, true)));
    flow.addSpace(count == 0 ? 8 : 7);
    // An empty section keeps its title and says that there is no data, so the reader can tell it
    // from a section that was left out. The closing gap is added here too, because of the early
    // return.
    if (count == 0) {
        flow.add(PdfTextBlock(QStringLiteral("Aucune donnee sur cette periode."), reportStyle(10)));
        flow.addSpace(kSectionGap);
        return;
    }
    // One style serves all parts of the table, so that they look like a single table on paper.
    PdfTable::Style style;
    style.heading = reportStyle(8, true);
    style.headingFill = kLightBlue;
    style.body = reportStyle(7.2);
    style.cellPadding = QMarginsF(5, 5, 5, 5);
    style.centreVertically = true;
    // With 600 rows the parts are 0 to 255, 256 to 511 and 512 to 599. Each part and its cells are
    // freed before the next is built.
    for (std::size_t first = 0; first < count; first += kTablePart) {
        PdfTable part(headers, weights, style);
        // The upper bound is the end of the part or of the list, whichever comes first. Rows are
        // requested in rising order and once each, as operation lists require.
        for (std::size_t i = first; i < std::min(count, first + kTablePart); ++i)
            part.addRow(row(i));
        // The first part starts the table; the later ones carry it on, so the reader does not see
        // where one part ends.
        if (first == 0)
            flow.addTable(part);
        else
            flow.continueTable(part);
    }
    flow.addSpace(kSectionGap);
}
