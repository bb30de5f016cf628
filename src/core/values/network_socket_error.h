#pragma once

#include <stdexcept>

// A connection could not be made or was cut at the socket level. The network
// layer throws it so that the user is told about the connection, not the server.
class NetworkSocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
