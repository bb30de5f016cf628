#pragma once

#include "core/utils/json.h"
#include "models/facture_response.h"

#include <QDateTime>
#include <QString>

#include <vector>

// One line of a ticket, as texts read tolerantly from the stored sale.
struct PosTicketLine {
    QString designation;
    QString quantite;
    QString prixUnitaire;
    QString totalLigne;
};

// A stored sale read for the receipt: every field looked up under several
// keys in a fixed order, with a fallback, so that a local payload, a server
// answer or an older stored document all render. The screen and the printed
// receipt are both drawn from this one record. Amounts stay texts until shown.
struct PosTicketData {
    QString numero;
    QString date;
    QString client;
    QString caisse;
    QString paiement;
    QString reference;
    QString sousTotal;
    QString taxe;
    QString tvaPercent;
    QString total;
    QString paye;
    QString reste;
    QString note;
    QString statut;
    std::vector<PosTicketLine> lignes;

    // `vatPercent` is the current billing rate, used when the sale holds none;
    // `now` dates a sale that holds no date.
    static PosTicketData read(const FactureResponse& facture, double vatPercent, const QDateTime& now);
    // The sale map: raw's "data" map, else its "facture" map, else raw itself.
    static Json payloadOf(const Json& raw);
    static PosTicketLine line(const Json& value);

    static QString firstText(const Json& map, std::initializer_list<const char*> keys, const QString& fallback);
    static QString friendlyPayment(const QString& text);

    // "1500 FC", "12.50 FC": no decimals when whole, a point, always " FC".
    static QString amountText(const QString& text);
    static QString qtyText(const QString& text);
    // "(16%)", "(16.50%)".
    static QString percentText(const QString& text);
    // dd/MM/yyyy HH:mm from the text's own fields; the text itself when unreadable.
    static QString dateText(const QString& text);
};
