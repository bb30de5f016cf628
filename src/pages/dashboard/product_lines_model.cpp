#include "pages/dashboard/product_lines_model.h"

#include "pages/dashboard/operations_report_format.h"

#include <QFont>
#include <QStringList>

namespace {

using Format = OperationsReportFormat;

bool isNumberColumn(int column)
{
    return column >= ProductLinesModel::sold && column <= ProductLinesModel::minimum;
}

} // namespace

ProductLinesModel::ProductLinesModel(QObject* parent)
    : ReportLinesModel(columnCount_, parent)
{
}

void ProductLinesModel::setLines(const std::vector<ProductPerformanceItem>* lines, QString currency)
{
    beginResetModel();
    keepLines(lines, std::move(currency));
    endResetModel();
}

QString ProductLinesModel::cellText(const ProductPerformanceItem& item, int column, const QString& currency)
{
    switch (column) {
    case product: {
        QString text = QString::fromStdString(item.productName);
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
    default: {
        QString text = QString::fromStdString(item.recommendation);
        if (item.reorderQuantity > 0)
            text += QStringLiteral("  Commander ") + Format::quantityValue(item.reorderQuantity);
        return text;
    }
    }
}

QVariant ProductLinesModel::data(const QModelIndex& index, int role) const
{
    const ProductPerformanceItem* shown = lineAt(index);
    if (shown == nullptr)
        return {};
    const ProductPerformanceItem& item = *shown;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return cellText(item, index.column(), currency());
    case Qt::TextAlignmentRole:
        return isNumberColumn(index.column()) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                              : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        return index.column() == status ? QVariant(Format::statusColor(item.stockStatus)) : QVariant();
    case Qt::FontRole:
        if (index.column() == product || index.column() == status) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

QVariant ProductLinesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList kHeaders = {"Produit", "Qte vendue", "Chiffre daffaires", "Stock restant",
                                         "Seuil", "Couverture", "Etat", "Action recommandee"};
    if (!isHeaderSection(section, orientation))
        return {};
    if (role == Qt::DisplayRole)
        return kHeaders.at(section);
    if (role == Qt::TextAlignmentRole && isNumberColumn(section))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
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
