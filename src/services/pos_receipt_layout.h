#pragma once

#include "core/settings/facturation_settings.h"
#include "services/pos_ticket_data.h"

#include <QByteArray>
#include <QPageLayout>

class QPagedPaintDevice;
class QPainter;

// The 80 mm receipt: one column on a page 80 mm wide and as tall as its
// content, with a 6 pt margin. The same layout is measured first, then painted
// onto any paged device (the PDF writer, or the printer behind the print
// dialog), so the printed receipt and its PDF never differ.
class PosReceiptLayout final {
public:
    static constexpr double kPageWidthMm = 80;
    static constexpr double kMarginPt = 6;
    static constexpr int kDefaultSize = 11;

    PosReceiptLayout(PosTicketData ticket, FacturationSettings settings);

    // The content's height in points, margins excluded.
    double contentHeight() const;
    QPageLayout pageLayout() const;
    // Paints the one page; the device's page layout must be pageLayout().
    void paint(QPagedPaintDevice& device) const;
    // The receipt as a PDF document.
    QByteArray pdf() const;

private:
    // Walks the column from the top; draws only when given a painter.
    double walk(QPainter* painter) const;

    PosTicketData m_ticket;
    FacturationSettings m_settings;
};
