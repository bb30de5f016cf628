/*
 * Presents product performance lines as an eight-column table and, through card, as a single card
 * for the narrow layout. cellText formats a value from its arguments alone, and lineText supplies
 * the model's stored currency to it.
 */
#include "pages/dashboard/product_lines_model.h"

#include "pages/dashboard/operations_report_format.h"

#include <QFont>
#include <QStringList>

namespace {

using Format = OperationsReportFormat;

} // namespace

ProductLinesModel::ProductLinesModel(QObject* parent)
    : ReportLinesModel(columnCount_, parent)
{
}

void ProductLinesModel::setLines(const std::vector<ProductPerformanceItem>* lines, QString currency)
{
    // The lines must change between the begin and end calls, so that attached views drop their old
    // indexes and read the row count again. A null pointer is how the report sections empty the
    // table.
    beginResetModel();
    keepLines(lines, std::move(currency));
    endResetModel();
}

QString ProductLinesModel::cellText(const ProductPerformanceItem& item, int column, const QString& currency)
{
    switch (column) {
    case product: {
        QString text = QString::fromStdString(item.productName);
        // The code is optional and is read only if present. A missing or empty code leaves the
        // name alone, without a blank second line.
        const QString code = item.code ? QString::fromStdString(*item.code) : QString();
        if (!code.isEmpty())
            text += QLatin1Char('\n') + code;
        return text;
    }
    case sold: return Format::quantityValue(item.quantitySold);
    case amount: return Format::money(item.salesAmount, currency);
    case stock: return Format::quantityValue(item.currentStock);
    case minimum: return Format::quantityValue(item.stockMinimum);
    case coverage: return Format::coverage(item.stockCoverageDays);
    case status: return Format::statusText(item.stockStatus);
    // Serves the recommended action column. A quantity to order is appended only when above zero:
    // with 0 the cell holds just the recommendation.
    default: {
        QString text = QString::fromStdString(item.recommendation);
        if (item.reorderQuantity > 0)
            text += QStringLiteral("  Commander ") + Format::quantityValue(item.reorderQuantity);
        return text;
    }
    }
}

QString ProductLinesModel::lineText(const ProductPerformanceItem& item, int column) const
{
    return cellText(item, column, currency());
}

QString ProductLinesModel::headerText(int section) const
{
    // The position in this list is the column number, so it must follow the order of the column
    // constants. at() requires a valid index, here 0 to 7.
    static const QStringList kHeaders = {"Produit", "Qte vendue", "Chiffre daffaires", "Stock restant",
                                         "Seuil", "Couverture", "Etat", "Action recommandee"};
    return kHeaders.at(section);
}

bool ProductLinesModel::isFigureColumn(int column) const
{
    // The range test depends on sold, amount, stock and minimum staying next to each other in the
    // column order.
    return column >= sold && column <= minimum;
}

QVariant ProductLinesModel::lineStyle(const ProductPerformanceItem& item, int column, int role) const
{
    if (role == Qt::ForegroundRole)
        return column == status ? QVariant(Format::statusColor(item.stockStatus)) : QVariant();
    if (role == Qt::FontRole && (column == product || column == status)) {
        QFont font;
        font.setBold(true);
        return font;
    }
    // An invalid QVariant leaves the view's default style in place.
    return {};
}

CardData ProductLinesModel::card(const ProductPerformanceItem& item, const QString& currency)
{
    CardData card;
    card.icon = LineIcon::box;
    card.title = QString::fromStdString(item.productName);
    if (item.code && !item.code->empty())
        card.title += QStringLiteral(" · ") + QString::fromStdString(*item.code);
    card.subtitle = QStringList{QStringLiteral("Vendu ") + Format::quantityValue(item.quantitySold),
                                QStringLiteral("CA ") + Format::money(item.salesAmount, currency),
                                QStringLiteral("Stock ") + Format::quantityValue(item.currentStock),
                                QStringLiteral("Seuil ") + Format::quantityValue(item.stockMinimum),
                                QStringLiteral("Couverture ") + Format::coverage(item.stockCoverageDays)}
                        .join(QStringLiteral("  "));
    // Drives both the extra sentence and the error colour. With a positive quantity the value
    // reads as the recommendation, then "Quantite conseillee" and the figure; with zero it stays
    // plain and valueColor keeps its default.
    const bool reorder = item.reorderQuantity > 0;
    card.value = QString::fromStdString(item.recommendation);
    if (reorder) {
        card.value += QStringLiteral(". Quantite conseillee : ") + Format::quantityValue(item.reorderQuantity) +
                      QLatin1Char('.');
        card.valueColor = Format::kError;
    }
    card.chips = {Format::statusText(item.stockStatus)};
    card.opens = false;
    return card;
}
