#pragma once

#include <QFont>
#include <QString>

// `text` wrapped at `width` and cut after `maxLines` lines, the last line
// ending with an ellipsis when something was cut.
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);
