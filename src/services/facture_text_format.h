#pragma once

#include <QString>

// How the sale detail, its A4 print and its invoice PDF write a sale's
// stored texts: amounts and quantities with two decimals only when they have
// cents, dates as day/month/year, statuses in words.
class FactureTextFormat {
public:
    FactureTextFormat() = delete;

    // "," read as "."; 0 when the text does not read as a number.
    static double toDouble(const QString& text);
    // Rounded half away from zero at the hundredth; "1500" or "1500.50".
    static QString number(double value);
    // The stored amount as MoneyText writes it, followed by " FC" (a fixed label,
    // whatever the currency setting).
    static QString amount(const QString& text);
    static QString quantity(const QString& text);
    // "dd/MM/yyyy" of an ISO-8601 date or date-time (the calendar date of a
    // text with a UTC designator or an offset is taken in UTC); other text unchanged.
    static QString date(const QString& text);
    // "Payee", "A envoyer", "Annulee", the status itself, or "Enregistree"
    // when it is blank (or "-" when `dashIsBlank`).
    static QString status(const QString& statut, bool dashIsBlank);
};
