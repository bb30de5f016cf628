#pragma once

#include <stdexcept>
#include <string>

// The one error type of the database layer. Errors raised by SQLite keep its
// message and result codes; errors of the layer itself carry an UPPER_SNAKE
// code as message and the matching SQLite primary code.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int extendedCode)
        : std::runtime_error(message), m_extendedCode(extendedCode) {}

    int extendedCode() const { return m_extendedCode; }
    int primaryCode() const { return m_extendedCode & 0xff; }
    // A UNIQUE, PRIMARY KEY, NOT NULL or CHECK rule refused the write.
    bool isConstraintViolation() const;

private:
    int m_extendedCode;
};
