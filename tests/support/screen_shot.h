#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;

namespace testsupport {

// Grabs of what a person sees. The checks always run; the picture is also
// saved as "<name>.png" under $TIRAVEND_SHOTS_DIR when that is set.
QString shotsDir();

// The visible texts of labels and buttons under `root` that do not fit their
// widget (cut off on screen), each as "<objectName or class>: <text>".
QStringList clippedTexts(const QWidget& root);

// The texts of the visible labels and buttons under `root`.
QStringList visibleTexts(const QWidget& root);

// Grabs `widget`, checks that the picture has its size and is not of one
// colour, that no visible label or button cuts its text and that each of
// `expected` is part of a visible text (gtest failures naming `name`); saves
// it when a shots folder is set. Returns the picture.
QImage checkShot(QWidget& widget, const QString& name, const QStringList& expected = {});

} // namespace testsupport
