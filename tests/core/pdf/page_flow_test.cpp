#include "core/pdf/page_flow.h"

#include "core/pdf/pdf_box_block.h"
#include "core/pdf/pdf_bytes_writer.h"
#include "core/pdf/pdf_canvas.h"
#include "core/pdf/pdf_row_block.h"
#include "core/pdf/pdf_stack_block.h"
#include "core/pdf/pdf_table.h"
#include "core/pdf/pdf_text_block.h"
#include "support/pdf_reader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QPdfWriter>
#include <QPrinter>
#include <QTemporaryDir>

#include <functional>

using namespace testsupport;

namespace {

const QPageSize kA4(QPageSize::A4);
constexpr auto kPortrait = QPageLayout::Portrait;
constexpr auto kLandscape = QPageLayout::Landscape;

using Paint = std::function<void(PdfCanvas&)>;

QByteArray writePdf(const Paint& paint)
{
    PdfBytesWriter writer;
    paint(writer.canvas());
    return writer.finish();
}

// The printer path: margins of its own, a resolution of its own.
QByteArray printPdf(const Paint& paint)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("printed.pdf"));
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setPageLayout(QPageLayout(kA4, kPortrait, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
        PdfCanvas canvas(printer);
        paint(canvas);
        canvas.finish();
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

PdfTable numberedTable(int rows, const QString& prefix)
{
    PdfTable::Style style;
    style.heading = PdfTextStyle{8, true};
    style.headingFill = QColor(0xE3F2FD);
    style.body = PdfTextStyle{7.2};
    PdfTable table({QStringLiteral("Numero"), QStringLiteral("Libelle")}, {1, 3}, style);
    for (int i = 1; i <= rows; ++i)
        table.addRow({QStringLiteral("%1%2").arg(prefix).arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("texte")});
    return table;
}

std::vector<PdfWord> wordsStartingWith(const QByteArray& pdf, const QString& prefix)
{
    std::vector<PdfWord> found;
    for (const PdfWord& word : pdfWords(pdf)) {
        if (word.text.startsWith(prefix))
            found.push_back(word);
    }
    return found;
}

} // namespace

// One document holds portrait and landscape flows, through the PDF writer and the printer alike.
TEST(PageFlowTest, PortraitAndLandscapeFlowsShareOneDocumentOnEveryDevice)
{
    const Paint paint = [](PdfCanvas& canvas) {
        PageFlow summary(canvas, kA4, kPortrait, 28);
        summary.add(PdfTextBlock(QStringLiteral("Resume"), PdfTextStyle{19, true}));
        PageFlow section(canvas, kA4, kLandscape, 22);
        section.add(PdfTextBlock(QStringLiteral("Section"), PdfTextStyle{14, true}));
        PageFlow back(canvas, kA4, kPortrait, 28);
        back.add(PdfTextBlock(QStringLiteral("Fin"), PdfTextStyle{}));
    };
    // The printer's PDF keeps the writer's whole-point boxes; the documents the program writes are exact.
    for (const auto& [pdf, tolerance] : {std::pair{writePdf(paint), 0.001}, std::pair{printPdf(paint), 0.5}}) {
        const std::vector<QSizeF> sizes = pdfPageSizes(pdf);
        ASSERT_EQ(sizes.size(), 3u);
        EXPECT_NEAR(sizes[0].width(), 595.28, tolerance);
        EXPECT_NEAR(sizes[0].height(), 841.89, tolerance);
        EXPECT_NEAR(sizes[1].width(), 841.89, tolerance);
        EXPECT_NEAR(sizes[1].height(), 595.28, tolerance);
        EXPECT_NEAR(sizes[2].width(), 595.28, tolerance);
        EXPECT_EQ(pdfPageWords(pdf, 2), "Section");
        // Both devices place text from the sheet's corner: the margin is the flow's.
        const std::vector<PdfWord> words = wordsStartingWith(pdf, QStringLiteral("Section"));
        ASSERT_EQ(words.size(), 1u);
        EXPECT_NEAR(words[0].xMin, 22, 1.5);
    }
}

// A long table continues on further pages, each opened by the heading row; no row is lost or doubled.
TEST(PageFlowTest, TableContinuesWithItsHeadingRowOnEveryPage)
{
    const QByteArray pdf = writePdf([](PdfCanvas& canvas) {
        PageFlow flow(canvas, kA4, kPortrait, 28);
        flow.add(PdfTextBlock(QStringLiteral("Titre"), PdfTextStyle{14, true}));
        flow.addTable(numberedTable(90, QStringLiteral("L")));
    });
    const std::vector<QSizeF> sizes = pdfPageSizes(pdf);
    ASSERT_GE(sizes.size(), 2u);
    const std::vector<PdfWord> rows = wordsStartingWith(pdf, QStringLiteral("L0"));
    ASSERT_EQ(rows.size(), 90u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].text, QStringLiteral("L%1").arg(i + 1, 3, 10, QLatin1Char('0')));
        // Each row below the previous one on its page, and never past the margin.
        if (rows[i].page == rows[i - 1].page) {
            EXPECT_GT(rows[i].yMin, rows[i - 1].yMax);
        }
        EXPECT_LT(rows[i].yMax, 841.89 - 28);
    }
    const std::vector<PdfWord> headings = wordsStartingWith(pdf, QStringLiteral("Numero"));
    ASSERT_EQ(headings.size(), sizes.size());
    for (const PdfWord& heading : headings) {
        const auto firstRowOfPage = std::find_if(rows.begin(), rows.end(),
                                                 [&](const PdfWord& row) { return row.page == heading.page; });
        ASSERT_NE(firstRowOfPage, rows.end());
        EXPECT_LT(heading.yMax, firstRowOfPage->yMin);
    }
}

// A table laid out in parts (opened, then continued) reads as the same table
// laid out whole: same words at the same places, one heading per page, none
// between parts, wherever the cuts fall (first row, mid-page, last row).
TEST(PageFlowTest, TableInPartsLaysOutAsTheWholeTable)
{
    const auto rowsOf = [](int first, int last) {
        PdfTable part = numberedTable(0, {});
        for (int i = first; i <= last; ++i)
            part.addRow({QStringLiteral("L%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("texte")});
        return part;
    };
    const auto layOut = [&](const std::vector<int>& cuts) {
        return writePdf([&](PdfCanvas& canvas) {
            PageFlow flow(canvas, kA4, kPortrait, 28);
            flow.add(PdfTextBlock(QStringLiteral("Titre"), PdfTextStyle{14, true}));
            int first = 1;
            for (const int last : cuts) {
                if (first == 1)
                    flow.addTable(rowsOf(first, last));
                else
                    flow.continueTable(rowsOf(first, last));
                first = last + 1;
            }
            flow.add(PdfTextBlock(QStringLiteral("Fin"), PdfTextStyle{10}));
        });
    };
    const std::vector<PdfWord> whole = pdfWords(layOut({90}));
    ASSERT_FALSE(whole.empty());
    for (const std::vector<int>& cuts : std::vector<std::vector<int>>{{1, 90}, {30, 60, 90}, {37, 89, 90}, {45, 46, 90}}) {
        const std::vector<PdfWord> parts = pdfWords(layOut(cuts));
        ASSERT_EQ(parts.size(), whole.size()) << cuts.size();
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(parts[i].text, whole[i].text) << i;
            EXPECT_EQ(parts[i].page, whole[i].page) << whole[i].text.toStdString();
            EXPECT_NEAR(parts[i].yMin, whole[i].yMin, 0.01) << whole[i].text.toStdString();
        }
    }
}

// A cell that wraps is measured first: its row grows and the next row starts below its last line.
TEST(PageFlowTest, WrappedCellIsMeasuredBeforeTheNextRow)
{
    PdfTable table = numberedTable(0, {});
    table.addRow({QStringLiteral("A1"), QStringLiteral("mot ").repeated(80) + QStringLiteral("dernier")});
    table.addRow({QStringLiteral("A2"), QStringLiteral("Supercalifragilistique").repeated(12)});
    table.addRow({QStringLiteral("A3"), QStringLiteral("court")});
    const QByteArray pdf = writePdf([&](PdfCanvas& canvas) {
        PageFlow flow(canvas, kA4, kPortrait, 28);
        flow.addTable(table);
    });
    const std::vector<PdfWord> words = pdfWords(pdf);
    auto find = [&](const QString& text) {
        return *std::find_if(words.begin(), words.end(), [&](const PdfWord& w) { return w.text.startsWith(text); });
    };
    const PdfWord last = find(QStringLiteral("dernier"));
    EXPECT_GT(find(QStringLiteral("A2")).yMin, last.yMax);
    EXPECT_GT(find(QStringLiteral("A3")).yMin, words.back().yMin - 1);
    // Every word stays inside the page width, the unbroken one cut anywhere.
    for (const PdfWord& word : words)
        EXPECT_LT(word.xMax, 595.28 - 28 + 1) << word.text.toStdString();
}

// Blocks that do not fit move to a new page; the foot text goes to the foot of the last page.
TEST(PageFlowTest, BlocksMoveToANewPageAndTheFootTextSitsAtTheBottom)
{
    const QByteArray pdf = writePdf([](PdfCanvas& canvas) {
        PageFlow flow(canvas, kA4, kPortrait, 25.51);
        for (int i = 1; i <= 60; ++i) {
            PdfStackBlock block;
            block.addText(QStringLiteral("Bloc%1").arg(i), PdfTextStyle{10}, 2);
            PdfBoxBlock::Style boxStyle;
            boxStyle.fill = QColor(0xF5F5F5);
            boxStyle.padding = QMarginsF(4, 1, 4, 1);
            PdfRowBlock row;
            row.add(std::make_unique<PdfTextBlock>(QStringLiteral("gauche"), PdfTextStyle{9}));
            row.add(std::make_unique<PdfTextBlock>(QStringLiteral("droite"), PdfTextStyle{9}), PdfRowBlock::kNatural);
            block.add(std::make_unique<PdfBoxBlock>(std::make_unique<PdfRowBlock>(std::move(row)), boxStyle));
            flow.add(block);
        }
        flow.addAtFoot(PdfTextBlock(QStringLiteral("Pied"), PdfTextStyle{9}.withAlign(Qt::AlignHCenter)));
    });
    const std::vector<QSizeF> sizes = pdfPageSizes(pdf);
    ASSERT_GE(sizes.size(), 2u);
    const std::vector<PdfWord> blocks = wordsStartingWith(pdf, QStringLiteral("Bloc"));
    ASSERT_EQ(blocks.size(), 60u);
    for (const PdfWord& block : blocks)
        EXPECT_LT(block.yMax, 841.89 - 25.51);
    const std::vector<PdfWord> foot = wordsStartingWith(pdf, QStringLiteral("Pied"));
    ASSERT_EQ(foot.size(), 1u);
    EXPECT_EQ(foot[0].page, static_cast<int>(sizes.size()));
    EXPECT_NEAR(foot[0].yMax, 841.89 - 25.51, 4);
    EXPECT_NEAR((foot[0].xMin + foot[0].xMax) / 2, 595.28 / 2, 2);
    // The natural-width cell ends at the right margin.
    const std::vector<PdfWord> right = wordsStartingWith(pdf, QStringLiteral("droite"));
    EXPECT_NEAR(right[0].xMax, 595.28 - 25.51 - 4, 1.5);
}
