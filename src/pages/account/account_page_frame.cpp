#include "pages/account/account_page_frame.h"

#include <QScrollArea>
#include <QVBoxLayout>

QScrollArea* accountScroll(QWidget* content, const QString& objectName)
{
    auto* scroll = new QScrollArea;
    if (!objectName.isEmpty())
        scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

void fillAccountPage(QWidget* page, QWidget* body, QWidget* top)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (top != nullptr)
        column->addWidget(top);
    column->addWidget(body, 1);
}
