#pragma once

#include <QString>

// The result of one desktop browser step: the one-use ticket and the state it answers.
struct GoogleWindowsCredential {
    QString ticket;
    QString state;
};
