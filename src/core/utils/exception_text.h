#pragma once

#include <QString>

// What a catch block can say about the exception it is handling. Only valid
// inside a catch block.

// The error's message (`what()`), or "unknown error" for a type without one.
QString currentExceptionMessage();
// The error's type, readable. C++ exceptions carry no stack trace: where a
// trace would be printed, this is the next best clue.
QString currentExceptionTypeName();
