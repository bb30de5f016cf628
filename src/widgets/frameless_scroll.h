#pragma once

#include <QString>

class QScrollArea;
class QWidget;

// The way screens scroll: a frameless area that sizes its content to its
// width. `content` may be null and set later with setWidget.
QScrollArea* framelessScroll(QWidget* content, const QString& objectName = QString(), QWidget* parent = nullptr);
// The same around a column that takes the width up to its own maximum; what
// is left is shared either side, so a wide window shows the column centred.
QScrollArea* centredScroll(QWidget* column, const QString& objectName = QString());
