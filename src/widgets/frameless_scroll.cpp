/*
 * Builds scroll areas that resize their content with the viewport; the centred variant wraps its
 * column in a row first.
 */
#include "widgets/frameless_scroll.h"

#include <QHBoxLayout>
#include <QScrollArea>

QScrollArea* framelessScroll(QWidget* content, const QString& objectName, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    if (!objectName.isEmpty())
        scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    if (content != nullptr)
        scroll->setWidget(content);
    return scroll;
}

QScrollArea* centredScroll(QWidget* column, const QString& objectName)
{
    auto* centre = new QWidget;
    auto* row = new QHBoxLayout(centre);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(0);
    // Only the column has a stretch factor: with a maximum of 600 in a 1000 pixel row, 200 stay on
    // either side.
    row->addWidget(column, 1);
    row->addStretch(0);
    return framelessScroll(centre, objectName);
}
