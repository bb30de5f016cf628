#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

// Fills `page` with the entry screens' frame: the page frame titled `title`
// with its chrome off, the light gradient, and a centred card at most
// `maxWidth` wide that scrolls when the window is short. Answers the card's
// column, to be filled from the top.
QVBoxLayout* installEntryCardFrame(QWidget* page, const QString& title, int maxWidth);
