#pragma once

#include <QKeySequence>

#include <functional>

class QShortcut;
class QWidget;

// Keys that run `action` wherever the focus is inside `page` (F5 for a
// reload, Ctrl+F for the search field...), and nowhere else.
QShortcut* addPageShortcut(QWidget* page, const QKeySequence& keys, std::function<void()> action);
