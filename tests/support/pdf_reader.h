#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <vector>

// Reads a PDF back with the poppler command-line tools, as a person's viewer
// would show it: its text, its page sizes and where each word sits.
namespace testsupport {

struct PdfWord {
    int page = 0; // from 1
    QString text;
    double xMin = 0;
    double yMin = 0;
    double xMax = 0;
    double yMax = 0;
};

// The text of the pages (all when `page` is 0), pages separated by "\f".
QString pdfText(const QByteArray& pdf, int page = 0);
// The same, each page's words kept in their physical lines (side-by-side
// cells read across), blanks collapsed.
QString pdfLineText(const QByteArray& pdf, int page = 0);
// Each page's size in points, in order.
std::vector<QSizeF> pdfPageSizes(const QByteArray& pdf);
// Every word with its box in points from the page's top-left corner.
std::vector<PdfWord> pdfWords(const QByteArray& pdf);
// The words of one page joined by blanks, in reading order.
QString pdfPageWords(const QByteArray& pdf, int page);
// Renders one page to `<folder>/<name>.png` for a person to look at.
void renderPage(const QByteArray& pdf, const QString& folder, const QString& name, int page = 1);
// Renders one page as a person sees it and checks it (gtest failures naming
// `name`): the picture has the page's size, is not blank, and every word of
// the page lies inside it (none cut at an edge). Saved under
// $TIRAVEND_SHOTS_DIR when that is set.
void checkRenderedPage(const QByteArray& pdf, const QString& name, int page = 1);

} // namespace testsupport
