#pragma once

#include "core/settings/facturation_settings.h"
#include "models/facture_detail.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// One sale as an A4 invoice PDF, handed to the system's share action. The
// lines continue on further pages when they do not fit on one (the heading
// row repeated), the totals after the last line, the thanks on the last page.
// Holds nothing.
class FacturePdfShareService {
public:
    FacturePdfShareService() = delete;

    // Builds the invoice, then shares it as "facture_vente_<number>.pdf".
    // A failure of the PDF writer or of the share action reaches the caller.
    static QCoro::Task<> shareFacturePdf(FactureDetail detail);
    // Refreshes the billing settings from the server first (the stored ones
    // stay without an answer), then lays the invoice out with them.
    static QCoro::Task<QByteArray> buildFacturePdf(FactureDetail detail);
    // The layout alone, with the given settings.
    static QByteArray layoutFacturePdf(const FactureDetail& detail, const FacturationSettings& settings);

    // The VAT percent the sale was made at: tax over subtotal, else tax over
    // (total − tax), else `settingsPercent` when not negative, else 0.
    static double _resolveTauxTva(double tax, double subtotal, double total, double settingsPercent);
    // "facture_vente_" and the invoice number, every run of characters other
    // than A-Z, a-z, 0-9, "_" and "-" turned into one "_", then ".pdf".
    static QString _fileName(const FactureDetail& detail);

private:
    static QString _safeNumero(const FactureDetail& detail);
};
