/*
 * Changes a copy of the widget's font, keeping its family and style.
 */
#include "ui/pixel_font.h"

#include <QWidget>

void setPixelFont(QWidget* widget, int pixelSize, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    widget->setFont(font);
}
