#include "widgets/frameless_scroll.h"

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
