#pragma once

#include <QString>

// Notices and assistant texts: every run of white space becomes one blank and
// the ends are trimmed; a longer text keeps its first `maxLength` characters,
// trimmed again, followed by "...". A surrogate pair is never split.
QString clipText(const QString& text, int maxLength);
