#pragma once

#include <QString>

class QWidget;

// Pushes the screen registered under `key` on the stack that holds `context`,
// without waiting for its result. False, with nothing pushed, when no stack
// holds `context` or no screen is registered under `key`.
bool pushRegisteredScreen(QWidget* context, const QString& key);
