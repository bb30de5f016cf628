#include "pages/account/account_page_frame.h"

#include <QVBoxLayout>

void fillAccountPage(QWidget* page, QWidget* body, QWidget* top)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (top != nullptr)
        column->addWidget(top);
    column->addWidget(body, 1);
}
