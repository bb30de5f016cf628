#pragma once

class QLayout;

// Empties `layout`: its widgets are hidden at once and deleted later (one of
// them may be the button whose click asked for this), its items deleted.
void clearLayout(QLayout* layout);
