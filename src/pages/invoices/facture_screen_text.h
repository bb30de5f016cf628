#pragma once

#include <QColor>
#include <QString>

// How the sales history and the sale detail write a sale: amounts with " FC"
// (a fixed label, whatever the currency setting), dates as written, statuses
// in words and their chip colour.
class FactureScreenText {
public:
    FactureScreenText() = delete;

    static double toDouble(const QString& text);
    // No decimals for a whole number, else exactly two; no grouping; " FC".
    static QString money(double value);
    static QString amount(const QString& text);
    // The number of `amount` without its label.
    static QString quantity(const QString& text);
    // "dd/MM/yyyy" of an ISO-8601 date or date-time, the calendar date as
    // written (no time-zone conversion); other text unchanged.
    static QString date(const QString& text);
    static QString friendlyStatus(const QString& statut);
    // Green for paid or synced, amber for waiting, red for cancelled or failed, else `primary`.
    static QColor statusColor(const QString& statut, const QColor& primary);
    // The history's error text for a failed load.
    static QString humanError(const QString& error);
};
