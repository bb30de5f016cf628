#pragma once

class QWidget;

// Removes every screen from the stack of `context` and shows the login screen
// alone. Nothing happens while no login screen is registered.
void openLoginAlone(QWidget* context);
