#pragma once

#include "core/settings/facturation_settings.h"
#include "models/facture_detail.h"

#include <QCoro/QCoroTask>
#include <QPageLayout>

class QPagedPaintDevice;

// The A4 invoice that the sale detail prints: the business header, the sale's
// date, client and status, its lines and its totals, within 1 cm margins.
// Lines that do not fit continue on further pages under the heading row.
class FacturePrintLayout final {
public:
    FacturePrintLayout(FactureDetail detail, FacturationSettings settings);

    // A4 portrait with 1 cm margins on every side.
    static QPageLayout pageLayout();

    // Paints every page on the device (a printer or a PDF writer).
    void paint(QPagedPaintDevice& device) const;

    // Opens the print dialog for the sale with the current billing settings.
    // False when the user cancels; a failure of the dialog or the printer throws.
    static QCoro::Task<bool> printFacture(FactureDetail detail);

private:
    FactureDetail m_detail;
    FacturationSettings m_settings;
};
