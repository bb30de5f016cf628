/*
 * Places a width-limited column inside an intermediate widget that becomes the scroll area's
 * content.
 */
#include "widgets/centred_scroll_column.h"

#include "widgets/frameless_scroll.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QWidget>

CentredScrollColumn centredScrollColumn(const QString& scrollName, const QString& columnName, int maxWidth,
                                        QWidget* parent)
{
    auto* scroll = framelessScroll(nullptr, scrollName, parent);

    auto* centre = new QWidget;
    auto* centring = new QHBoxLayout(centre);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(centre);
    column->setObjectName(columnName);
    column->setMaximumWidth(maxWidth);
    // The column grows up to maxWidth and the layout then centres it: 1000 available with a
    // maxWidth of 600 leaves 200 each side.
    centring->addWidget(column, 1);
    scroll->setWidget(centre);
    return {scroll, column};
}
