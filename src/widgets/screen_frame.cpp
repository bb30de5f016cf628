/*
 * Builds the layout parameters common to in-app screens and places the resulting layout alone in a
 * page's column, with installScreenFrame only preparing the route before it hands over to
 * installFrame.
 */
#include "widgets/screen_frame.h"

#include <QVBoxLayout>

#include <utility>

OrdamontexLayout::Params screenFrameParams(QWidget* body, const QString& title, std::optional<QString> activeRoute,
                                           bool isOnline)
{
    OrdamontexLayout::Params params;
    params.body = body;
    params.title = title;
    params.showNavigation = true;
    params.showFooter = true;
    params.showTopBar = true;
    params.showChrome = true;
    params.isOnline = isOnline;
    params.activeRoute = std::move(activeRoute);
    return params;
}

OrdamontexLayout* installScreenFrame(QWidget* page, QWidget* body, const QString& title, const QString& activeRoute,
                                     bool isOnline)
{
    // An empty route marks no menu entry as the current one.
    OrdamontexLayout::Params params =
        screenFrameParams(body, title, activeRoute.isEmpty() ? std::nullopt : std::optional(activeRoute), isOnline);
    // No logout of its own: the frame's confirmed sign-out serves every screen.
    return installFrame(page, std::move(params));
}

OrdamontexLayout* installFrame(QWidget* page, OrdamontexLayout::Params params)
{
    auto* frame = new OrdamontexLayout(std::move(params), page);
    // The constructor installs this column as the page's layout, so the page must not have one
    // yet: Qt refuses a second layout on the same widget. The frame is already a child of the
    // page.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(frame);
    return frame;
}
