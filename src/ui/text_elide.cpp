/*
 * Lays the text out line by line up to the limit, then joins the last kept line with all that
 * remains and elides the two as one.
 */
#include "ui/text_elide.h"

#include <QFontMetrics>
#include <QTextLayout>

QString elideToLines(const QString& text, const QFont& font, int width, int maxLines)
{
    if (width <= 0 || maxLines <= 0)
        return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // Text that fits comes back unchanged, without added line breaks.
    if (consumed >= text.size() || lines.isEmpty())
        return text;
    const QFontMetrics metrics(font);
    // With two lines allowed, "one two " and "three " kept and "four" left over, the last line
    // becomes "three four" before it is cut to the width.
    QString rest = lines.last() + text.mid(consumed);
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    lines.last() = metrics.elidedText(rest, Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}
