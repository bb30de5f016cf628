#pragma once

#include "core/pdf/pdf_text_style.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QStringList>

#include <array>
#include <map>

class QPagedPaintDevice;

// A painter on any paged device (PDF writer or printer) that speaks points
// measured from the page's top-left corner, whatever the device's resolution
// and margins, so one layout code serves the PDF files and the printed pages.
// Text uses the device's own font metrics, so what is measured is what is drawn.
class PdfCanvas final {
public:
    explicit PdfCanvas(QPagedPaintDevice& device);
    ~PdfCanvas();
    Q_DISABLE_COPY_MOVE(PdfCanvas)

    // Starts a page of this size and orientation (the device's margins stay).
    // Throws "PDF_PAGE_FAILED" when the device refuses it.
    void startPage(const QPageSize& size, QPageLayout::Orientation orientation);
    // The full page in points.
    QSizeF pageSize() const { return m_pageSize; }
    // Ends painting; throws "PDF_WRITE_FAILED" when the device reports an error.
    void finish();

    double lineHeight(const PdfTextStyle& style) const;
    double textWidth(const QString& text, const PdfTextStyle& style) const;
    // The lines of the text broken to the width (at blanks, or anywhere in a
    // word longer than the width); explicit line breaks are kept.
    QStringList wrap(const QString& text, const PdfTextStyle& style, double width) const;
    double textHeight(const QString& text, const PdfTextStyle& style, double width) const;

    // Draws the lines from the top of the box, each aligned as the style says.
    void drawLines(const QStringList& lines, const QRectF& box, const PdfTextStyle& style);
    void drawText(const QString& text, const QRectF& box, const PdfTextStyle& style);
    // A rectangle filled and/or bordered (no fill when `fill` is invalid, no
    // border when `borderWidth` is 0), with rounded corners when `radius` > 0.
    void drawRect(const QRectF& rect, const QColor& fill, double borderWidth, const QColor& border, double radius = 0);
    void drawLine(const QPointF& from, const QPointF& to, double width, const QColor& color);

private:
    struct FontEntry {
        QFont font;
        QFontMetricsF metrics;
        // Asked of the font engine at each call otherwise, for every cell.
        qreal lineSpacing = 0;
        qreal ascent = 0;
        // Advances of single Latin-1 characters, measured once each.
        mutable std::array<qreal, 256> advances{};
        mutable std::array<bool, 256> measured{};
    };
    // The advance of the text in device units.
    qreal advance(const FontEntry& entry, const QString& text) const;
    const FontEntry& fontFor(const PdfTextStyle& style) const;
    QRectF toDevice(const QRectF& rect) const;
    double toDevice(double points) const { return points * m_scale; }
    void resetTransform();

    QPagedPaintDevice& m_device;
    QPainter m_painter;
    double m_scale = 1;
    QSizeF m_pageSize;
    int m_pages = 0;
    // fontKey of the font the painter holds; -1 for none yet.
    int m_painterFont = -1;
    mutable std::map<int, FontEntry> m_fonts;
};
