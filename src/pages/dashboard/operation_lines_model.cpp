/*
 * Turns operation lines into texts, colours and icons, either as table cells or as cards for the
 * narrow layout. setLines stores the lines, the currency and the section; the overrides then
 * answer the base model from that state, with the section deciding what columns 1 to 5 mean. The
 * static functions take everything as arguments, so a card or a cell text can be made without a
 * model.
 */
#include "pages/dashboard/operation_lines_model.h"

#include <QStringList>

namespace {

using Format = OperationsReportFormat;

// Each list must have six entries, the column count given to the base class, in the same order as
// the cases of cellText. A column moved in one place has to move in the other.
QStringList headers(ReportSection section)
{
    switch (section) {
    case ReportSection::cash:
        return {"Date", "Flux", "Caisse / client", "Libelle", "Reference", "Montant"};
    case ReportSection::stock:
        return {"Date", "Mouvement", "Produit", "Motif", "Reference", "Quantite"};
    default:
        return {"Date", "Nature", "Client / beneficiaire", "Reference", "Statut", "Montant"};
    }
}

QString direction(const OperationReportItem& line)
{
    return line.isSortie() ? QStringLiteral("Sortie") : QStringLiteral("Entree");
}

// Tests for an empty text only; blanks would pass as they are. Callers whose text may be blank
// trim it or use firstFilled beforehand.
QString dash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

OperationLinesModel::OperationLinesModel(QObject* parent)
    : ReportLinesModel(6, parent)
{
}

// The section changes inside the reset because it alters headers and cells together; a view asking
// in between would mix the old columns with the new lines. The lines come as a pointer, the
// currency is moved along.
void OperationLinesModel::setLines(const std::vector<OperationReportItem>* lines, ReportSection section,
                                   QString currency)
{
    beginResetModel();
    keepLines(lines, std::move(currency));
    m_section = section;
    endResetModel();
}

// Column 0 is the date in all sections and is handled first. In each inner switch the default
// stands for column 5, the figure.
QString OperationLinesModel::cellText(const OperationReportItem& line, ReportSection section, int column,
                                      const QString& currency)
{
    if (column == 0)
        return dash(Format::shortDate(line.date));
    switch (section) {
    case ReportSection::cash:
        switch (column) {
        case 1: return direction(line);
        case 2: return dash(Format::firstFilled({&line.caisseName, &line.clientName}));
        // A label of blanks counts as missing and reads "-", while a filled one is shown
        // untrimmed.
        case 3: return dash(QString::fromStdString(line.label).trimmed().isEmpty() ? QString() : QString::fromStdString(line.label));
        case 4: return Format::orDash(line.reference);
        default: return Format::signedMoney(line, currency);
        }
    case ReportSection::stock:
        switch (column) {
        case 1: return direction(line);
        case 2: return Format::orDash(line.productName);
        // The description is preferred as the reason; the trimmed label steps in when it is
        // missing or blank, and "-" when both are.
        case 3: {
            const QString reason = Format::firstFilled({&line.description});
            return dash(reason.isEmpty() ? QString::fromStdString(line.label).trimmed() : reason);
        }
        case 4: return Format::orDash(line.reference);
        default: return Format::quantityValue(line.quantity.value_or(0));
        }
    default:
        switch (column) {
        case 1: return line.isExpense() ? QStringLiteral("Depense") : QStringLiteral("Vente");
        case 2: return dash(Format::firstFilled({&line.clientName, &line.beneficiary, &line.categoryName}));
        case 3: return Format::orDash(line.reference);
        case 4: return Format::orDash(line.status);
        default: return Format::signedMoney(line, currency);
        }
    }
}

QString OperationLinesModel::lineText(const OperationReportItem& line, int column) const
{
    return cellText(line, m_section, column, currency());
}

// The argument is a column index, not a report section. It must lie between 0 and 5, as at() does
// not accept anything outside the list.
QString OperationLinesModel::headerText(int section) const
{
    return headers(m_section).at(section);
}

// The amount or quantity, last.
bool OperationLinesModel::isFigureColumn(int column) const
{
    return column == 5;
}

// Only the figure of an outgoing line is coloured. An invalid QVariant leaves the view's own style
// in place.
QVariant OperationLinesModel::lineStyle(const OperationReportItem& line, int column, int role) const
{
    if (role == Qt::ForegroundRole && column == 5)
        return line.isSortie() ? OperationsReportFormat::kError : QVariant();
    return {};
}

// The first match wins, so a line that counts as both a sale and a payment gets the sale icon.
LineIcon OperationLinesModel::iconFor(const OperationReportItem& line)
{
    if (line.isSale())
        return LineIcon::pointOfSale;
    if (line.isExpense())
        return LineIcon::receipt;
    if (line.type == "MOUVEMENT_STOCK")
        return LineIcon::box;
    if (line.isPayment())
        return LineIcon::banknotes;
    return LineIcon::wallet;
}

// Picks the same party fields as the table, but falls back to a word such as "Produit" rather than
// "-", since a card has no header to explain a dash.
CardData OperationLinesModel::card(const OperationReportItem& line, ReportSection section, const QString& currency)
{
    QString party;
    switch (section) {
    case ReportSection::stock:
        party = Format::firstFilled({&line.productName});
        if (party.isEmpty())
            party = QStringLiteral("Produit");
        break;
    case ReportSection::cash:
        party = Format::firstFilled({&line.caisseName, &line.clientName});
        if (party.isEmpty())
            party = QStringLiteral("Tresorerie");
        break;
    default:
        party = Format::firstFilled({&line.clientName, &line.beneficiary, &line.categoryName});
        if (party.isEmpty())
            party = QStringLiteral("Client occasionnel");
        break;
    }
    QStringList details{Format::shortDate(line.date)};
    // Empty parts are skipped so that no double gap appears between the details.
    for (const QString& part : {party, Format::firstFilled({&line.reference}), Format::firstFilled({&line.status})}) {
        if (!part.trimmed().isEmpty())
            details << part;
    }
    CardData card;
    card.icon = iconFor(line);
    card.title = QString::fromStdString(line.label);
    card.subtitle = details.join(QStringLiteral("  "));
    // Presence decides, not value: an amount of 0 is still shown as money. Only a line without an
    // amount shows its quantity, which carries no sign.
    card.value = line.amount ? Format::signedMoney(line, currency) : Format::quantityValue(line.quantity.value_or(0));
    card.valueColor = line.isSortie() ? OperationsReportFormat::kError : QColor();
    card.opens = false;
    return card;
}
