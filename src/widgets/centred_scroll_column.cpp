#include "widgets/centred_scroll_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QWidget>

CentredScrollColumn centredScrollColumn(const QString& scrollName, const QString& columnName, int maxWidth,
                                        QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(scrollName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);

    auto* centre = new QWidget;
    auto* centring = new QHBoxLayout(centre);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(centre);
    column->setObjectName(columnName);
    column->setMaximumWidth(maxWidth);
    centring->addWidget(column, 1);
    scroll->setWidget(centre);
    return {scroll, column};
}
