#pragma once

#include <QString>

#include <exception>

// Turns any error into one of seven short French sentences, so that addresses,
// paths and server internals never reach the user. Never throws.
class AppErrorTranslator {
public:
    AppErrorTranslator() = delete;

    static QString translate(const QString& error);
    static QString translate(const std::exception& error);

private:
    static QString translateText(const QString& text, bool isSocketError);
};
