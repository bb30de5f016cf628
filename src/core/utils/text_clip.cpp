/*
 * Collapses white space before measuring, so blanks don't count; the dots come on top of
 * `maxLength`, giving up to `maxLength` + 3.
 */
#include "core/utils/text_clip.h"

QString clipText(const QString& text, int maxLength)
{
    const QString clean = text.simplified();
    if (clean.size() <= maxLength)
        return clean;
    qsizetype cut = qMax(0, maxLength);
    if (cut > 0 && clean.at(cut - 1).isHighSurrogate())
        --cut;
    return clean.left(cut).trimmed() + QStringLiteral("...");
}
