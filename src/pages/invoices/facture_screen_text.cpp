/*
 * Turns raw sale values into what the sales screens display: an amount, a calendar date, a status
 * colour and a load error. The functions are static and keep nothing but the compiled date
 * pattern, so they can be called in whatever order. Input that is not recognised falls back to the
 * text or colour given, or to a general message.
 */
#include "pages/invoices/facture_screen_text.h"

#include "core/utils/money_text.h"
#include "services/facture_text_format.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>

QString FactureScreenText::money(double value)
{
    return MoneyText::amount(value, QStringLiteral("FC"));
}

QString FactureScreenText::date(const QString& text)
{
    // The date part must be followed by nothing or a time; what follows is
    // checked by the date-time parser but never moves the calendar date.
    static const QRegularExpression iso(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](.+))?$)"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch m = iso.match(trimmed);
    if (!m.hasMatch())
        return text;
    // The pattern checks digits, not the calendar: "2024-02-30" matches it, but QDate finds no
    // such day and the text comes back as written.
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!day.isValid())
        return text;
    if (m.hasCaptured(4)) {
        // The pattern fixes ten characters before the separator, so index 10 is the "T" or space,
        // and the parser gets a "T" there. "2024-03-05 08:30" passes and gives "05/03/2024".
        QString normalised = trimmed;
        normalised[10] = QLatin1Char('T');
        if (!QDateTime::fromString(normalised, Qt::ISODateWithMs).isValid())
            return text;
    }
    return QStringLiteral("%1/%2/%3")
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.year());
}

QColor FactureScreenText::statusColor(const QString& statut, const QColor& primary)
{
    const QString lower = statut.toLower();
    const auto any = [&lower](std::initializer_list<const char*> parts) {
        for (const char* part : parts) {
            if (lower.contains(QLatin1String(part)))
                return true;
        }
        return false;
    };
    // The first matching group decides, so the order of the tests matters. "EN_ATTENTE" has no
    // part of this group and turns amber through "att".
    if (any({"pay", "synced"}))
        return QColor(0x1E, 0x8E, 0x3E);
    if (any({"att", "local", "pending"}))
        return QColor(0xF5, 0x9E, 0x0B);
    if (any({"ann", "fail"}))
        return QColor(0xDC, 0x26, 0x26);
    return primary;
}

QString FactureScreenText::humanError(const QString& error)
{
    const QString lower = error.toLower();
    if (lower.contains(QStringLiteral("connexion")) || lower.contains(QStringLiteral("socket"))
        || lower.contains(QStringLiteral("network")))
        return QStringLiteral("Connexion instable. Vos ventes locales restent disponibles et lapplication reessaiera.");
    return QStringLiteral("Impossible de charger les ventes pour le moment.");
}
