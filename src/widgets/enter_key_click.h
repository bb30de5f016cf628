#pragma once

class QAbstractButton;

// Lets Enter and Return click `button` while it has the focus, as Space does.
// The filter goes with the button.
void clickOnEnter(QAbstractButton* button);
