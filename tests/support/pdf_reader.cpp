/*
 * Inspects PDF bytes by running the Poppler command-line tools and parsing what they print. Text,
 * page sizes, word boxes and page images all pass through runTool, which throws when a tool is
 * absent, slow or failing, so the tools must be on the search path. checkRenderedPage combines
 * them into one test of a page. Pages count from 1.
 */
#include "support/pdf_reader.h"

#include "support/screen_shot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>

namespace testsupport {

namespace {

// Writes the bytes to a temporary file and runs the tool on it.
QString runTool(const QString& tool, QStringList arguments, const QByteArray& pdf)
{
    // The folder and the PDF vanish when this returns, so a tool must deliver its result on
    // standard output or outside the folder.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("document.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        throw std::runtime_error("PDF_READER_WRITE_FAILED");
    // Flushes buffered bytes to disk before the other process opens the file.
    file.close();
    arguments.replaceInStrings(QStringLiteral("%PDF%"), path);
    QProcess process;
    process.start(tool, arguments);
    // waitForFinished is also false when the tool could not start, so that case throws here too.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error(("PDF_READER_FAILED " + tool + " " + process.readAllStandardError()).toStdString());
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString xmlText(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // Must come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand first
    // would turn it into "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

} // namespace

namespace {

QString extractText(const QByteArray& pdf, int page, bool layout)
{
    QStringList arguments{QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (layout)
        arguments << QStringLiteral("-layout");
    // Zero or a negative page means the whole document; otherwise first and last page are the
    // same.
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    arguments << QStringLiteral("%PDF%") << QStringLiteral("-");
    return runTool(QStringLiteral("pdftotext"), arguments, pdf);
}

} // namespace

QString pdfText(const QByteArray& pdf, int page)
{
    return extractText(pdf, page, false);
}

QString pdfLineText(const QByteArray& pdf, int page)
{
    // The layout option keeps text on one printed line together, even across columns; simplified
    // then reduces each run of spaces and line breaks to one space.
    return extractText(pdf, page, true).simplified();
}

std::vector<QSizeF> pdfPageSizes(const QByteArray& pdf)
{
    // pdfinfo lists sizes page by page only when given a range, and cuts a too large last page
    // down to the real count.
    const QString info = runTool(QStringLiteral("pdfinfo"),
                                 {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                  QStringLiteral("100000"), QStringLiteral("%PDF%")},
                                 pdf);
    // "Page    1 size: 595.28 x 841.89 pts" gives 595.28 by 841.89 points.
    static const QRegularExpression sizeLine(QStringLiteral(R"(^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)"),
                                             QRegularExpression::MultilineOption);
    std::vector<QSizeF> sizes;
    for (auto match = sizeLine.globalMatch(info); match.hasNext();) {
        const auto found = match.next();
        sizes.emplace_back(found.captured(1).toDouble(), found.captured(2).toDouble());
    }
    return sizes;
}

std::vector<PdfWord> pdfWords(const QByteArray& pdf)
{
    const QString html = runTool(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-bbox"), QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                                  QStringLiteral("%PDF%"), QStringLiteral("-")},
                                 pdf);
    // One pattern finds page openings and words in document order, so a running count tells which
    // page a word is on.
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<PdfWord> words;
    int page = 0;
    for (auto match = tag.globalMatch(html); match.hasNext();) {
        const auto found = match.next();
        if (found.captured(0).startsWith(QStringLiteral("<page"))) {
            ++page;
            continue;
        }
        words.push_back({page, xmlText(found.captured(5)), found.captured(1).toDouble(), found.captured(2).toDouble(),
                         found.captured(3).toDouble(), found.captured(4).toDouble()});
    }
    return words;
}

QString pdfPageWords(const QByteArray& pdf, int page)
{
    return pdfText(pdf, page).simplified();
}

void renderPage(const QByteArray& pdf, const QString& folder, const QString& name, int page)
{
    QDir().mkpath(folder);
    // With -singlefile the output is exactly name.png, without a page number, and
    // checkRenderedPage opens that name. The resolution must equal its kDotsPerInch.
    runTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-f"),
             QString::number(page), QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"),
             QStringLiteral("%PDF%"), QDir(folder).filePath(name)},
            pdf);
}

void checkRenderedPage(const QByteArray& pdf, const QString& name, int page)
{
    constexpr double kDotsPerInch = 100.0;
    QTemporaryDir scratch;
    // With a shots folder set the picture is kept for viewing; otherwise it goes away with
    // scratch.
    const QString folder = shotsDir().isEmpty() ? scratch.path() : shotsDir();
    renderPage(pdf, folder, name, page);
    const QImage picture(QDir(folder).filePath(name + QStringLiteral(".png")));
    ASSERT_FALSE(picture.isNull()) << name.toStdString() << " was not rendered";
    const std::vector<QSizeF> sizes = pdfPageSizes(pdf);
    // Guards the index below. A failed ASSERT leaves this helper only, and the calling test runs
    // on.
    ASSERT_GE(int(sizes.size()), page) << name.toStdString();
    const QSizeF points = sizes[size_t(page - 1)];
    // A width of 595.28 points gives 595.28 * 100 / 72 = 826.8 pixels; the tolerance of one covers
    // rounding to whole pixels.
    EXPECT_NEAR(picture.width(), points.width() * kDotsPerInch / 72.0, 1.0) << name.toStdString();
    EXPECT_NEAR(picture.height(), points.height() * kDotsPerInch / 72.0, 1.0) << name.toStdString();
    // Compares every fifth pixel both ways with the top left one and stops at the first
    // difference.
    bool oneColour = true;
    for (int y = 0; y < picture.height() && oneColour; y += 5) {
        for (int x = 0; x < picture.width() && oneColour; x += 5)
            oneColour = picture.pixel(x, y) == picture.pixel(0, 0);
    }
    EXPECT_FALSE(oneColour) << name.toStdString() << " shows nothing";
    int wordsOnPage = 0;
    for (const PdfWord& word : pdfWords(pdf)) {
        if (word.page != page)
            continue;
        ++wordsOnPage;
        EXPECT_TRUE(word.xMin >= 0 && word.yMin >= 0 && word.xMax <= points.width() && word.yMax <= points.height())
            << name.toStdString() << " cuts \"" << word.text.toStdString() << "\"";
    }
    // Without this a page with no words would pass, as the loop would have nothing to check.
    EXPECT_GT(wordsOnPage, 0) << name.toStdString();
}

} // namespace testsupport
