#pragma once

#include <stdexcept>
#include <string>

// Thrown by record readers when a field holds a value of the wrong type.
class RecordError : public std::runtime_error {
public:
    explicit RecordError(const std::string& message);
};
