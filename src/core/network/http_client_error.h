#pragma once

#include <stdexcept>

// The client refused or could not complete a request for a reason other than
// the connection itself: a header value that could break the request, a
// redirect to another origin, a certificate that does not check out, a
// malformed answer. Not a sign that the server is unreachable.
class HttpClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
