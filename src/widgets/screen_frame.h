#pragma once

#include <QString>

class OrdamontexLayout;
class QWidget;

// Puts `body` in the page frame filling `page`, with navigation, footer, top
// bar and chrome shown, and a logout action that closes only this page.
OrdamontexLayout* installScreenFrame(QWidget* page, QWidget* body, const QString& title, const QString& activeRoute,
                                     bool isOnline);
