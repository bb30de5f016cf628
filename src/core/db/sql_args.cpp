/*
 * Builds an IN list's placeholders and its parameter array, whose counts must agree or binding
 * fails.
 */
#include "core/db/sql_args.h"

QString sqlPlaceholders(int count)
{
    if (count <= 0)
        return QStringLiteral("NULL");
    QString out = QStringLiteral("?");
    for (int i = 1; i < count; ++i)
        out += QStringLiteral(", ?");
    return out;
}

Json sqlTextArgs(const QStringList& values)
{
    // Stays empty for no values, matching the parameterless NULL above.
    Json args = Json::array();
    for (const QString& value : values)
        args.push_back(toStd(value));
    return args;
}
