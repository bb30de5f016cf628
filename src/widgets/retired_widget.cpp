/*
 * Blanks the names through the whole subtree before deleteLater, which leaves the widgets alive
 * for now.
 */
#include "widgets/retired_widget.h"

#include <QWidget>

void retire(QWidget* widget)
{
    widget->setObjectName(QString());
    for (QObject* child : widget->findChildren<QObject*>())
        child->setObjectName(QString());
    widget->deleteLater();
}
