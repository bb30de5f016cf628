#pragma once

class QWidget;

// Deletes a replaced view in a later event-loop turn (one of its buttons may
// be emitting the signal that replaced it) and clears its object names at
// once, so that lookups by name only find the view that replaced it.
void retire(QWidget* widget);
