#pragma once

#include <QString>

#include <string>

// How the lists write a stored date for a person to read: "dd/MM/yyyy HH:mm"
// in local time, the day alone when the record holds no time; a text that
// reads as no date stays as stored.
namespace DateText {
QString shown(const std::string& stored);
} // namespace DateText
