#pragma once

#include <QColor>
#include <QString>

// What the sales history and the sale detail write of a sale besides its
// stored texts (those go through FactureTextFormat): a total with " FC" (a
// fixed label, whatever the currency setting), dates as written, the status
// chip's colour and the history's load error.
class FactureScreenText {
public:
    FactureScreenText() = delete;

    // No decimals for a whole number, else exactly two; no grouping; " FC".
    static QString money(double value);
    // "dd/MM/yyyy" of an ISO-8601 date or date-time, the calendar date as
    // written (no time-zone conversion); other text unchanged.
    static QString date(const QString& text);
    // Green for paid or synced, amber for waiting, red for cancelled or failed, else `primary`.
    static QColor statusColor(const QString& statut, const QColor& primary);
    // The history's error text for a failed load.
    static QString humanError(const QString& error);
};
