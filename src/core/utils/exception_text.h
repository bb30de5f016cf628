#pragma once

#include <QString>

#include <exception>

// What a catch block can say about the exception it is handling. Only valid
// inside a catch block.

// The error's message (`what()`), or "unknown error" for a type without one.
QString currentExceptionMessage();
// The message of the error `failure` holds (`what()`), or `unknown` for a
// type without one. Usable anywhere; the caller says or logs the text.
QString exceptionMessage(const std::exception_ptr& failure, const QString& unknown = QStringLiteral("unknown error"));
// The error's type, readable. C++ exceptions carry no stack trace: where a
// trace would be printed, this is the next best clue.
QString currentExceptionTypeName();
