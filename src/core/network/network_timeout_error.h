#pragma once

#include <stdexcept>

// A request got no complete answer within its time limit; the request was abandoned.
class NetworkTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
