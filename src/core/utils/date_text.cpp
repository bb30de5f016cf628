/*
 * Tries a full date and time first, then a bare day, and falls back to the trimmed text.
 */
#include "core/utils/date_text.h"

#include <QDateTime>

namespace DateText {

QString shown(const std::string& stored)
{
    const QString text = QString::fromStdString(stored).trimmed();
    // A bare ISO day such as 2024-03-05 has exactly 10 characters, so only a longer text can hold
    // a time.
    if (text.size() > 10) {
        QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (moment.isValid())
            return (moment.timeSpec() == Qt::LocalTime ? moment : moment.toLocalTime())
                .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    }
    const QDate day = QDate::fromString(text, Qt::ISODate);
    return day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy")) : text;
}

} // namespace DateText
