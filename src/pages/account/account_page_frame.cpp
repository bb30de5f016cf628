/*
 * Stacks an optional top widget over a body that takes the spare height.
 */
#include "pages/account/account_page_frame.h"

#include "ui/box_layouts.h"

#include <QVBoxLayout>

void fillAccountPage(QWidget* page, QWidget* body, QWidget* top)
{
    auto* column = columnLayout(page, {0, 0, 0, 0}, 0);
    if (top != nullptr)
        column->addWidget(top);
    column->addWidget(body, 1);
}
