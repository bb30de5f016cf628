/*
 * Checks the two table models behind the report's sections. Each is given a pointer to a vector of
 * lines through setLines, which must reset the model, and then answers for cells, tooltips,
 * alignment, fonts and headers. Qt's model testers stay attached from the empty tables to the last
 * change and check the model rules alongside. Indexes outside the table have to give invalid
 * values rather than a read past the vector.
 */
#include "pages/dashboard/operation_lines_model.h"
#include "pages/dashboard/product_lines_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>

// Both report tables read the report's own lines: none before the report is
// set, a reset for each new set, and nothing outside the table.
TEST(ReportLinesModelTest, TablesShowTheReportsLinesAndNothingOutsideThem)
{
    // The models receive the addresses of these vectors, not copies. Both are declared before the
    // models, so they are destroyed after them.
    std::vector<OperationReportItem> operations(2);
    operations[0].label = "Vente 1";
    operations[0].reference = "F-1";
    operations[1].label = "Vente 2";
    std::vector<ProductPerformanceItem> products(3);
    products[2].productName = "Savon";

    OperationLinesModel operationModel;
    ProductLinesModel productModel;
    // Attached while the models are still empty, so the testers also follow the resets made by
    // setLines further down.
    QAbstractItemModelTester operationTester(&operationModel);
    QAbstractItemModelTester productTester(&productModel);
    EXPECT_EQ(operationModel.rowCount(), 0);
    EXPECT_EQ(productModel.rowCount(), 0);
    // In an empty table index(0, 0) is itself invalid, and data has to answer it with an invalid
    // value.
    EXPECT_FALSE(operationModel.data(operationModel.index(0, 0), Qt::DisplayRole).isValid());

    // The spy counts from here on, so it must exist before the first setLines.
    QSignalSpy operationResets(&operationModel, &QAbstractItemModel::modelReset);
    operationModel.setLines(&operations, ReportSection::commercial, QStringLiteral("FC"));
    productModel.setLines(&products, QStringLiteral("FC"));
    EXPECT_EQ(operationResets.count(), 1);
    EXPECT_EQ(operationModel.rowCount(), 2);
    EXPECT_EQ(operationModel.columnCount(), 6);
    EXPECT_EQ(productModel.rowCount(), 3);
    // columnCount_ closes the column enum and so equals the number of columns; the cast lets it be
    // compared with an int.
    EXPECT_EQ(productModel.columnCount(), int(ProductLinesModel::columnCount_));
    // No rows or columns under a row: the tables are flat.
    EXPECT_EQ(operationModel.rowCount(operationModel.index(0, 0)), 0);
    EXPECT_EQ(productModel.columnCount(productModel.index(0, 0)), 0);

    EXPECT_EQ(operationModel.data(operationModel.index(0, 3), Qt::DisplayRole).toString(), "F-1");
    EXPECT_EQ(productModel.data(productModel.index(2, ProductLinesModel::product), Qt::DisplayRole).toString(), "Savon");
    // Two lines give rows 0 and 1, so row 2 is the first one past the end.
    EXPECT_FALSE(operationModel.data(operationModel.index(2, 0), Qt::DisplayRole).isValid());

    // A cell's tooltip is its text; figures are right-aligned, in the cells and their headers alike.
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(operationModel.data(operationModel.index(0, 3), Qt::ToolTipRole).toString(), "F-1");
    EXPECT_EQ(operationModel.data(operationModel.index(0, 5), Qt::TextAlignmentRole).toInt(), right);
    EXPECT_EQ(operationModel.data(operationModel.index(0, 1), Qt::TextAlignmentRole).toInt(), left);
    EXPECT_EQ(operationModel.headerData(5, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), right);
    // A text column's header gives no alignment at all and leaves the view its default, while the
    // cells below it answer left explicitly.
    EXPECT_FALSE(operationModel.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
    for (int column : {int(ProductLinesModel::sold), int(ProductLinesModel::minimum)}) {
        EXPECT_EQ(productModel.data(productModel.index(0, column), Qt::TextAlignmentRole).toInt(), right) << column;
        EXPECT_EQ(productModel.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), right) << column;
    }
    // Coverage is aligned as text, unlike the sold and minimum columns tested above.
    EXPECT_EQ(productModel.data(productModel.index(0, ProductLinesModel::coverage), Qt::TextAlignmentRole).toInt(), left);
    EXPECT_TRUE(productModel.data(productModel.index(0, ProductLinesModel::product), Qt::FontRole).value<QFont>().bold());
    // Only a cell with a font of its own answers this role; an invalid value leaves the view's
    // font in use.
    EXPECT_FALSE(productModel.data(productModel.index(0, ProductLinesModel::sold), Qt::FontRole).isValid());

    // Headers stop at the last column and are horizontal only.
    EXPECT_EQ(operationModel.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Montant");
    // The six columns are 0 to 5, so 6 is just past the end; -1 further down tests the other side.
    EXPECT_FALSE(operationModel.headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(operationModel.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_EQ(productModel.headerData(ProductLinesModel::action, Qt::Horizontal, Qt::DisplayRole).toString(),
              "Action recommandee");
    EXPECT_FALSE(productModel.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());

    // A new section relabels the headers in the same reset as the new lines.
    operations.resize(1);
    // The address is the same as before and only the contents changed, so the model cannot skip
    // the reset on seeing an equal pointer. The count goes from 1 to 2.
    operationModel.setLines(&operations, ReportSection::stock, QStringLiteral("FC"));
    EXPECT_EQ(operationResets.count(), 2);
    EXPECT_EQ(operationModel.rowCount(), 1);
    // The last column reads "Quantite" for stock, where the commercial section had "Montant".
    EXPECT_EQ(operationModel.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Quantite");

    // A null pointer is a valid way to empty the table: the row count returns to 0 and no line is
    // read.
    operationModel.setLines(nullptr, ReportSection::cash, QString());
    EXPECT_EQ(operationModel.rowCount(), 0);
}
