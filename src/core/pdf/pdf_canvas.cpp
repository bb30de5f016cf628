/*
 * Draws text, rectangles and lines on a paged device, taking points measured from the corner of
 * the sheet and converting them to device units. The first startPage opens the painter, so it has
 * to come before any drawing, and finish closes it. Measuring needs no open page: it works from
 * font entries cached on first use, even in const methods. Drawing uses the same entries and the
 * same wrapping, so text painted at the width it was measured for takes the height that was
 * computed.
 */
#include "core/pdf/pdf_canvas.h"

#include <QPagedPaintDevice>
#include <QTextLayout>

#include <cmath>
#include <stdexcept>

namespace {

constexpr double kPointsPerInch = 72.0;

// Two fonts differ only by size (to the hundredth of a point) and weight.
int fontKey(const PdfTextStyle& style)
{
    // Size 10.5 gives 2100 in regular and 2101 in bold. Colour and alignment are left out, so
    // styles that differ only in them share an entry.
    return static_cast<int>(std::lround(style.size * 100)) * 2 + (style.bold ? 1 : 0);
}

} // namespace

PdfCanvas::PdfCanvas(QPagedPaintDevice& device) : m_device(device)
{
    // Device units per point: at 1200 dpi, 1200 / 72 = 16.67.
    m_scale = device.logicalDpiY() / kPointsPerInch;
}

PdfCanvas::~PdfCanvas()
{
    // Still active when the canvas is dropped without finish(), for instance after an exception;
    // the painter has to end before its device goes away.
    if (m_painter.isActive())
        m_painter.end();
}

void PdfCanvas::startPage(const QPageSize& size, QPageLayout::Orientation orientation)
{
    QPageLayout layout = m_device.pageLayout();
    // The layout has to be set before the page is begun, as a PDF writer applies it to the page
    // that starts next.
    if (!layout.pageSize().isEquivalentTo(size) || layout.orientation() != orientation) {
        layout.setPageSize(size);
        layout.setOrientation(orientation);
        if (!m_device.setPageLayout(layout))
            throw std::runtime_error("PDF_PAGE_FAILED");
    }
    if (m_pages == 0) {
        if (!m_painter.begin(&m_device))
            throw std::runtime_error("PDF_PAGE_FAILED");
        // No style of positive size has this key, so the first text drawn sets its font.
        m_painterFont = -1;
    } else if (!m_device.newPage()) {
        throw std::runtime_error("PDF_PAGE_FAILED");
    }
    ++m_pages;
    // The full sheet with the orientation applied, margins included: 842 × 595 for landscape A4.
    m_pageSize = m_device.pageLayout().fullRectPoints().size();
    resetTransform();
}

void PdfCanvas::resetTransform()
{
    // The painter's origin is the corner of the device's printable area;
    // layouts place everything from the corner of the sheet.
    const QPageLayout layout = m_device.pageLayout();
    const QPointF corner = layout.paintRectPoints().topLeft();
    // Without the reset, the shift of each page would add to that of the page before.
    m_painter.resetTransform();
    m_painter.translate(-toDevice(corner.x()), -toDevice(corner.y()));
    m_painter.setRenderHint(QPainter::Antialiasing);
}

void PdfCanvas::finish()
{
    if (m_pages == 0)
        throw std::runtime_error("PDF_WRITE_FAILED");
    if (!m_painter.end())
        throw std::runtime_error("PDF_WRITE_FAILED");
}

const PdfCanvas::FontEntry& PdfCanvas::fontFor(const PdfTextStyle& style) const
{
    const int key = fontKey(style);
    auto found = m_fonts.find(key);
    if (found == m_fonts.end()) {
        QFont font(QStringLiteral("Helvetica"));
        font.setStyleHint(QFont::Helvetica);
        // Ligatures would turn "ff" and "fi" into single glyphs that a reader
        // of the PDF cannot search or copy as letters.
        font.setStyleStrategy(QFont::PreferNoShaping);
        font.setPointSizeF(style.size);
        font.setBold(style.bold);
        // Measured against the device, so the metrics come in its units; lineHeight and textWidth
        // divide by m_scale to get back to points.
        const QFontMetricsF metrics(font, &m_device);
        found = m_fonts.emplace(key, FontEntry{font, metrics, metrics.lineSpacing(), metrics.ascent()}).first;
    }
    return found->second;
}

qreal PdfCanvas::advance(const FontEntry& entry, const QString& text) const
{
    // Text is drawn without shaping (no kerning, no ligatures), so the advance
    // of Latin-1 text is the sum of its characters' advances; tables measure
    // thousands of cells, and this spares a text layout for each.
    qreal total = 0;
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // One character beyond Latin-1 drops the sum so far and has the whole text measured at
        // once.
        if (code > 0xFF)
            return entry.metrics.horizontalAdvance(text);
        if (!entry.measured[code]) {
            entry.advances[code] = entry.metrics.horizontalAdvance(c);
            entry.measured[code] = true;
        }
        total += entry.advances[code];
    }
    return total;
}

double PdfCanvas::lineHeight(const PdfTextStyle& style) const
{
    return fontFor(style).lineSpacing / m_scale;
}

double PdfCanvas::textWidth(const QString& text, const PdfTextStyle& style) const
{
    return advance(fontFor(style), text) / m_scale;
}

QStringList PdfCanvas::wrap(const QString& text, const PdfTextStyle& style, double width) const
{
    const FontEntry& entry = fontFor(style);
    const double limit = toDevice(width);
    QStringList lines;
    // Empty parts are kept: "a\n\nb" gives three lines, and an empty text gives one empty line, so
    // it still has the height of a line.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        if (advance(entry, paragraph) <= limit) {
            lines << paragraph;
            continue;
        }
        QTextLayout layout(paragraph, entry.font, &m_device);
        QTextOption option;
        // A word wider than the limit is broken inside rather than left to run over.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(limit);
            QString part = paragraph.mid(line.textStart(), line.textLength());
            // Spaces left at a break would count in the line's width and shift right-aligned or
            // centred text to the left.
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            lines << part;
        }
        layout.endLayout();
    }
    return lines;
}

double PdfCanvas::textHeight(const QString& text, const PdfTextStyle& style, double width) const
{
    return wrap(text, style, width).size() * lineHeight(style);
}

void PdfCanvas::drawLines(const QStringList& lines, const QRectF& box, const PdfTextStyle& style)
{
    const FontEntry& entry = fontFor(style);
    // Setting the painter's font makes a new resolved copy each time, which
    // looks its font engine up again at the next text: set only on a change.
    const int key = fontKey(style);
    if (key != m_painterFont) {
        m_painter.setFont(entry.font);
        m_painterFont = key;
    }
    // Set on each call, unlike the font, because drawRect and drawLine change the painter's pen
    // too.
    m_painter.setPen(style.color);
    const QRectF area = toDevice(box);
    // The painter places text by its baseline, so the first line sits one ascent below the top of
    // the box.
    double baseline = area.top() + entry.ascent;
    for (const QString& line : lines) {
        double x = area.left();
        if (style.align & (Qt::AlignRight | Qt::AlignHCenter)) {
            // With 200 units of width and a line of 150, right alignment shifts it by 50 and
            // centring by 25.
            const double free = area.width() - advance(entry, line);
            x += (style.align & Qt::AlignRight) ? free : free / 2;
        }
        m_painter.drawText(QPointF(x, baseline), line);
        baseline += entry.lineSpacing;
    }
}

void PdfCanvas::drawText(const QString& text, const QRectF& box, const PdfTextStyle& style)
{
    drawLines(wrap(text, style, box.width()), box, style);
}

void PdfCanvas::drawRect(const QRectF& rect, const QColor& fill, double borderWidth, const QColor& border, double radius)
{
    m_painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    // A pen of width 0 would still draw a hairline, so no border needs NoPen. A border is centred
    // on the edge, half of it outside the rectangle.
    m_painter.setPen(borderWidth > 0 ? QPen(border, toDevice(borderWidth)) : QPen(Qt::NoPen));
    const QRectF area = toDevice(rect);
    if (radius > 0)
        m_painter.drawRoundedRect(area, toDevice(radius), toDevice(radius));
    else
        m_painter.drawRect(area);
}

void PdfCanvas::drawLine(const QPointF& from, const QPointF& to, double width, const QColor& color)
{
    m_painter.setPen(QPen(color, toDevice(width)));
    m_painter.drawLine(QPointF(toDevice(from.x()), toDevice(from.y())), QPointF(toDevice(to.x()), toDevice(to.y())));
}

QRectF PdfCanvas::toDevice(const QRectF& rect) const
{
    return QRectF(toDevice(rect.x()), toDevice(rect.y()), toDevice(rect.width()), toDevice(rect.height()));
}
