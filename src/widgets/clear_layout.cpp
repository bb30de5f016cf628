/*
 * Takes items from index 0 until takeAt() returns null, so no index goes stale.
 */
#include "widgets/clear_layout.h"

#include <QLayout>
#include <QWidget>

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}
