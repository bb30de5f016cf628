#include "widgets/screen_frame.h"

#include "ui/navigation_stack.h"
#include "widgets/ordamontex_layout.h"

#include <QPointer>
#include <QVBoxLayout>

OrdamontexLayout* installScreenFrame(QWidget* page, QWidget* body, const QString& title, const QString& activeRoute,
                                     bool isOnline)
{
    QPointer<QWidget> self(page);
    OrdamontexLayout::Params params;
    params.body = body;
    params.title = title;
    params.showNavigation = true;
    params.showFooter = true;
    params.showTopBar = true;
    params.showChrome = true;
    params.isOnline = isOnline;
    // An empty route marks no menu entry as the current one.
    if (!activeRoute.isEmpty())
        params.activeRoute = activeRoute;
    params.onLogout = [self]() -> QCoro::Task<> {
        if (self == nullptr)
            co_return;
        if (NavigationStack* stack = NavigationStack::of(self); stack != nullptr && stack->currentPage() == self)
            stack->maybePop();
    };
    auto* frame = new OrdamontexLayout(std::move(params), page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(frame);
    return frame;
}
