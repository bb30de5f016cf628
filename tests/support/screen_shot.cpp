/*
 * Checks a grabbed widget as a person would look at it: right size, something drawn, no text cut
 * and the expected texts present. Label and button texts are measured with the widget's own font
 * against the room it has, after hidden widgets are filtered out. The checks report without
 * stopping, so one run lists every problem of a picture and still saves it.
 */
#include "support/screen_shot.h"

#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace testsupport {

namespace {

// Seen by a person: shown, inside its window and not squeezed to nothing on purpose.
bool isSeen(const QWidget& widget)
{
    // The visible region is also tested because a widget with a normal size can be clipped away
    // entirely by its parents.
    return widget.isVisibleTo(widget.window()) && widget.width() > 0 && widget.height() > 0
        && widget.visibleRegion().boundingRect().width() > 0;
}

QString describe(const QWidget& widget, const QString& text)
{
    const QString who = widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className())
                                                      : widget.objectName();
    return who + QStringLiteral(": ") + text;
}

bool labelCutsItsText(const QLabel& label)
{
    const QString text = label.text();
    // Wrapped text may take more lines, and markup would be measured with its tags, so a plain
    // width comparison fits neither.
    if (text.trimmed().isEmpty() || label.wordWrap() || Qt::mightBeRichText(text) || label.textFormat() == Qt::RichText)
        return false;
    const QRect room = label.contentsRect();
    const QFontMetrics metrics = label.fontMetrics();
    int widest = 0;
    // Lines are measured separately because the label breaks at each newline: with lines of 80 and
    // 120 pixels the widest is 120, which passes in a room of 119 but not of 118.
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // One pixel of rounding between the metrics and the layout.
    return widest > room.width() + 1;
}

bool buttonCutsItsText(const QAbstractButton& button)
{
    const QString text = button.text();
    if (text.trimmed().isEmpty())
        return false;
    // A 16-pixel-wide icon takes 20 pixels from the text's room.
    const int icon = button.icon().isNull() ? 0 : button.iconSize().width() + 4;
    // The ampersand marks the shortcut letter and is not drawn, so it must not add to the width;
    // `remove` edits a copy.
    return button.fontMetrics().horizontalAdvance(QString(text).remove(QLatin1Char('&'))) + icon > button.width();
}

} // namespace

QString shotsDir()
{
    return qEnvironmentVariable("TIRAVEND_SHOTS_DIR");
}

QStringList clippedTexts(const QWidget& root)
{
    QStringList cut;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (isSeen(*label) && labelCutsItsText(*label))
            cut << describe(*label, label->text());
    }
    for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (isSeen(*button) && buttonCutsItsText(*button))
            cut << describe(*button, button->text());
    }
    return cut;
}

QStringList visibleTexts(const QWidget& root)
{
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (isSeen(*label) && !label->text().isEmpty())
            texts << label->text();
    }
    for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (isSeen(*button) && !button->text().isEmpty())
            texts << button->text();
    }
    return texts;
}

QImage checkShot(QWidget& widget, const QString& name, const QStringList& expected)
{
    // Pending layout and paint work must be done first, or the grab could show an earlier state.
    flushEvents();
    const QImage picture = widget.grab().toImage();
    // The picture counts device pixels: at ratio 2, an 800x600 widget gives 1600x1200, which
    // divides back to 800x600.
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), widget.size()) << name.toStdString();
    bool oneColour = true;
    // For a null picture the loops do not run, oneColour stays true and the check below fails.
    const QRgb first = picture.isNull() ? 0 : picture.pixel(0, 0);
    for (int y = 0; y < picture.height() && oneColour; y += 7) {
        for (int x = 0; x < picture.width() && oneColour; x += 7)
            oneColour = picture.pixel(x, y) == first;
    }
    EXPECT_FALSE(oneColour) << name.toStdString() << " shows nothing";
    const QStringList cut = clippedTexts(widget);
    EXPECT_TRUE(cut.isEmpty()) << name.toStdString() << " cuts: " << cut.join(QStringLiteral(" | ")).toStdString();
    const QStringList shown = visibleTexts(widget);
    for (const QString& text : expected) {
        // A part of one shown text is enough, but a sentence split over two labels does not match.
        const bool found = std::any_of(shown.begin(), shown.end(), [&text](const QString& seen) { return seen.contains(text); });
        EXPECT_TRUE(found) << name.toStdString() << " does not show \"" << text.toStdString() << "\"; it shows: "
                           << shown.join(QStringLiteral(" | ")).toStdString();
    }
    const QString dir = shotsDir();
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        picture.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }
    return picture;
}

} // namespace testsupport
