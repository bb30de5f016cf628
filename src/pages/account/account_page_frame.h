#pragma once

#include <QString>

class QScrollArea;
class QWidget;

// How the account screens lay themselves out: their content in a frameless
// scroll area, the page filled edge to edge.

// A frameless scroll area that sizes `content` to its width.
QScrollArea* accountScroll(QWidget* content, const QString& objectName = QString());
// Fills `page` edge to edge: `top`, when there is one, over `body`, which takes the rest.
void fillAccountPage(QWidget* page, QWidget* body, QWidget* top = nullptr);
