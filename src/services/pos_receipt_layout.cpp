/*
 * Lays out a sale receipt as a single column and renders it to a page cut to the height of its
 * content. One walk over the ticket serves both measuring and painting: without a painter it only
 * adds up heights, with one it also draws. The page layout comes from the measuring pass, so it
 * has to be set on the device before painting. Positions and font sizes are in points, and
 * painting scales them to the device's resolution.
 */
#include "services/pos_receipt_layout.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// There are 72 points in an inch of 25.4 mm, so the 80 mm page is about 226.8 points wide and the
// column, less two margins of 6, about 214.8.
constexpr double kPointsPerMm = 72.0 / 25.4;

QFont receiptFont(int size, bool bold = false)
{
    // The PDF writer embeds the system's substitute for Helvetica.
    QFont font(QStringLiteral("Helvetica"));
    font.setStyleHint(QFont::Helvetica);
    // A pixel size, because paint() scales the painter so that one unit is one point. A point size
    // would be converted by the device's resolution as well and would no longer match the measured
    // metrics.
    font.setPixelSize(size);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

double columnWidth()
{
    return PosReceiptLayout::kPageWidthMm * kPointsPerMm - 2 * PosReceiptLayout::kMarginPt;
}

// Draws (when painting) and measures the parts of the column.
class Column {
public:
    explicit Column(QPainter* painter) : m_painter(painter) {}

    void text(const QString& text, int size, bool bold, Qt::Alignment align)
    {
        const QFont font = receiptFont(size, bold);
        // The box is far taller than any receipt text, so only the width limits the wrapping.
        const QRectF box(0, m_y, columnWidth(), 1e6);
        const int flags = int(align) | Qt::AlignTop | Qt::TextWordWrap;
        const QRectF used = QFontMetricsF(font).boundingRect(box, flags, text);
        // Empty text measures no height, yet it still takes one line here, for example a blank
        // signature.
        const double height = std::max(used.height(), QFontMetricsF(font).height());
        if (m_painter != nullptr) {
            m_painter->setFont(font);
            m_painter->drawText(QRectF(0, m_y, columnWidth(), height), flags, text);
        }
        // Advances outside the painter test, as in row() and divider(): both passes must end at
        // the same height or the page would not fit its content.
        m_y += height;
    }

    void row(const QString& left, const QString& right, bool bold = false)
    {
        const QFont font = receiptFont(PosReceiptLayout::kDefaultSize, bold);
        const QFontMetricsF metrics(font);
        const double rightWidth = metrics.horizontalAdvance(right);
        // The amount on the right is kept whole and the left text is shortened to fit, with 6
        // points between them. An amount 60 points wide leaves about 148.8 for the left; one wider
        // than the column leaves 0, not a negative width.
        const double leftWidth = std::max(0.0, columnWidth() - rightWidth - 6);
        if (m_painter != nullptr) {
            m_painter->setFont(font);
            m_painter->drawText(QRectF(0, m_y, leftWidth, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                                metrics.elidedText(left, Qt::ElideRight, leftWidth));
            m_painter->drawText(QRectF(0, m_y, columnWidth(), metrics.height()), Qt::AlignRight | Qt::AlignTop, right);
        }
        m_y += metrics.height();
    }

    void divider()
    {
        m_y += 4;
        if (m_painter != nullptr) {
            m_painter->setPen(QPen(Qt::black, 0.5));
            m_painter->drawLine(QPointF(0, m_y), QPointF(columnWidth(), m_y));
        }
        m_y += 4;
    }

    void gap(double points) { m_y += points; }
    double height() const { return m_y; }

private:
    QPainter* m_painter;
    double m_y = 0;
};

} // namespace

PosReceiptLayout::PosReceiptLayout(PosTicketData ticket, FacturationSettings settings)
    : m_ticket(std::move(ticket))
    , m_settings(std::move(settings))
{
}

// Any step added here must move the column equally with and without a painter, since
// contentHeight() relies on the null case.
double PosReceiptLayout::walk(QPainter* painter) const
{
    Column column(painter);
    const auto centred = Qt::AlignHCenter;
    const auto left = Qt::AlignLeft;
    column.text(m_settings.etablissementNom, 15, true, centred);
    if (!m_settings.adresse.isEmpty())
        column.text(m_settings.adresse, 9, false, centred);
    // One of the two numbers is enough to print the line, and both labels then appear.
    if (!m_settings.idNat.isEmpty() || !m_settings.rccm.isEmpty())
        column.text(QStringLiteral("ID Nat: ") + m_settings.idNat + QStringLiteral("  RCCM: ") + m_settings.rccm, 8, false,
                    centred);
    column.text(QStringLiteral("Ticket de vente"), 10, false, centred);
    column.gap(6);
    column.text(QStringLiteral("N ") + m_ticket.numero, kDefaultSize, true, left);
    column.text(QStringLiteral("Date : ") + PosTicketData::dateText(m_ticket.date), kDefaultSize, false, left);
    column.text(QStringLiteral("Client : ") + m_ticket.client, kDefaultSize, false, left);
    column.text(QStringLiteral("Caisse : ") + m_ticket.caisse, kDefaultSize, false, left);
    column.text(QStringLiteral("Paiement : ") + m_ticket.paiement, kDefaultSize, false, left);
    column.divider();
    for (const PosTicketLine& line : m_ticket.lignes) {
        // The designation may wrap over several lines; the quantity, unit price and total follow
        // on a single row.
        column.text(line.designation, kDefaultSize, true, left);
        column.row(PosTicketData::qtyText(line.quantite) + QStringLiteral(" x ") + PosTicketData::amountText(line.prixUnitaire),
                   PosTicketData::amountText(line.totalLigne));
        column.gap(3);
    }
    column.divider();
    column.row(QStringLiteral("Sous-total"), PosTicketData::amountText(m_ticket.sousTotal));
    column.row(QStringLiteral("TVA ") + PosTicketData::percentText(m_ticket.tvaPercent), PosTicketData::amountText(m_ticket.taxe));
    column.row(QStringLiteral("Total"), PosTicketData::amountText(m_ticket.total), true);
    column.row(QStringLiteral("Paye"), PosTicketData::amountText(m_ticket.paye));
    column.row(QStringLiteral("Reste"), PosTicketData::amountText(m_ticket.reste));
    column.gap(4);
    column.text(m_settings.signatureTicket, 10, false, centred);
    return column.height();
}

double PosReceiptLayout::contentHeight() const
{
    return walk(nullptr);
}

QPageLayout PosReceiptLayout::pageLayout() const
{
    // Adds both margins and one spare point: 300 points of content make 313, about 110.4 mm.
    const double heightMm = (contentHeight() + 2 * kMarginPt + 1) / kPointsPerMm;
    // ExactMatch keeps Qt from replacing the size with a standard one that is merely close.
    const QPageSize size(QSizeF(kPageWidthMm, heightMm), QPageSize::Millimeter, QStringLiteral("Ticket 80 mm"),
                         QPageSize::ExactMatch);
    return QPageLayout(size, QPageLayout::Portrait, QMarginsF(kMarginPt, kMarginPt, kMarginPt, kMarginPt),
                       QPageLayout::Point);
}

void PosReceiptLayout::paint(QPagedPaintDevice& device) const
{
    QPainter painter(&device);
    // Work in points, whatever the device's resolution.
    const double scale = device.logicalDpiX() / 72.0;
    // At 600 dpi one point becomes about 8.33 device units.
    painter.scale(scale, scale);
    painter.setPen(Qt::black);
    walk(&painter);
}

QByteArray PosReceiptLayout::pdf() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope destroys the writer before the bytes are returned, so the document is
        // complete by then.
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("TiraVend"));
        writer.setTitle(QStringLiteral("Ticket ") + m_ticket.numero);
        writer.setPageLayout(pageLayout());
        paint(writer);
    }
    return bytes;
}
