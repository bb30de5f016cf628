#pragma once

class QWidget;

// How the account screens lay themselves out: their content in a frameless
// scroll area (framelessScroll), the page filled edge to edge.

// Fills `page` edge to edge: `top`, when there is one, over `body`, which takes the rest.
void fillAccountPage(QWidget* page, QWidget* body, QWidget* top = nullptr);
