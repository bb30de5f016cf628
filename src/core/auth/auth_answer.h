#pragma once

#include "core/utils/json.h"

#include <QString>

#include <stdexcept>
#include <string>

// An answer of the back office's account endpoints that cannot be read (not
// JSON, or JSON that is not an object). Its message is French.
class AuthFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How every account call reads the server's answer. The body is read before
// its status: an HTML error page is a format failure whatever the status.
class AuthAnswer {
public:
    AuthAnswer() = delete;

    // An empty map for a blank body; throws AuthFormatError otherwise when it is not a JSON object.
    static Json _decodeBody(const std::string& body);
    // `data` when it is an object, else the whole map.
    static Json _extractData(const Json& map);
    // The first usable text under `message`, `error`, `code`, `errors`; "" when none.
    static QString _extractBackendMessage(const Json& map);
    // The server says the account is already signed in elsewhere.
    static bool _looksLikeSessionActive(const QString& message);
};
