#pragma once

#include "widgets/ordamontex_layout.h"

#include <QString>

#include <optional>

class QWidget;

// The page frame's parameters for an in-app screen: `body` under `title`, with
// navigation, footer, top bar and chrome shown, and `activeRoute` as the menu
// entry shown as the current one.
OrdamontexLayout::Params screenFrameParams(QWidget* body, const QString& title, std::optional<QString> activeRoute,
                                           bool isOnline);
// Puts the page frame made of `params` in `page`, filling it.
OrdamontexLayout* installFrame(QWidget* page, OrdamontexLayout::Params params);
// Puts `body` in the page frame filling `page`, with navigation, footer, top
// bar and chrome shown; its logout is the frame's confirmed sign-out.
OrdamontexLayout* installScreenFrame(QWidget* page, QWidget* body, const QString& title, const QString& activeRoute,
                                     bool isOnline);
