/*
 * Turns the raw texts of an invoice into what a screen shows: amounts, quantities, dates and
 * status labels. Text that cannot be read as a date, or a status not recognised, is handed back
 * unchanged; an unreadable quantity becomes 0.
 */
#include "services/facture_text_format.h"

#include "core/utils/money.h"
#include "core/utils/money_text.h"

#include <QDateTime>

double FactureTextFormat::toDouble(const QString& text)
{
    const std::optional<Money> value = Money::parse(text.trimmed().toStdString());
    return value ? value->toDouble() : 0;
}

QString FactureTextFormat::number(double value)
{
    // Rounding to cents comes before the test for a whole number, so 11.999 shows as "12".
    const Money rounded = Money::fromDouble(value).value_or(Money());
    if (rounded.cents() % 100 == 0)
        return QString::number(rounded.cents() / 100);
    return QString::fromStdString(rounded.toText());
}

QString FactureTextFormat::amount(const QString& text)
{
    return MoneyText::amount(text, QStringLiteral("FC"));
}

QString FactureTextFormat::quantity(const QString& text)
{
    return number(toDouble(text));
}

QString FactureTextFormat::date(const QString& text)
{
    const QString trimmed = text.trimmed();
    QDate day;
    QDateTime moment = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (moment.isValid()) {
        const Qt::TimeSpec spec = moment.timeSpec();
        // A time with a zone is shown by its UTC day: 00:30 on the 10th at +02:00 gives the 9th.
        // Without a zone the written day stands.
        day = (spec == Qt::UTC || spec == Qt::OffsetFromUTC) ? moment.toUTC().date() : moment.date();
    } else {
        day = QDate::fromString(trimmed, Qt::ISODate);
    }
    return day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy")) : text;
}

QString FactureTextFormat::status(const QString& statut, bool dashIsBlank)
{
    // The first match wins, so the order of the tests matters. "LOCAL" gives "A envoyer"; a lone
    // "-" gives "Enregistree" only if dashIsBlank is set.
    const QString lower = statut.toLower();
    if (lower.contains(QStringLiteral("pay")))
        return QStringLiteral("Payee");
    if (lower.contains(QStringLiteral("att")) || lower.contains(QStringLiteral("local")) ||
        lower.contains(QStringLiteral("pending")))
        return QStringLiteral("A envoyer");
    if (lower.contains(QStringLiteral("ann")))
        return QStringLiteral("Annulee");
    const QString trimmed = statut.trimmed();
    if (trimmed.isEmpty() || (dashIsBlank && trimmed == QStringLiteral("-")))
        return QStringLiteral("Enregistree");
    return statut;
}
