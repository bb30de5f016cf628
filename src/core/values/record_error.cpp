/*
 * Passes the message to the base class, whose `what()` returns it.
 */
#include "core/values/record_error.h"

RecordError::RecordError(const std::string& message)
    : std::runtime_error(message)
{
}
