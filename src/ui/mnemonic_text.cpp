/*
 * Works on a copy; a second pass would double every "&" again.
 */
#include "ui/mnemonic_text.h"

QString asPlainButtonText(const QString& label)
{
    QString text = label;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
