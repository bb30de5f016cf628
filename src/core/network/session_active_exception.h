#pragma once

#include "core/utils/message_error.h"

// The server refuses a sign-in because the account is signed in elsewhere; the
// screens offer to force it. `message` is the server's, shown as is.
class SessionActiveException : public MessageError {
public:
    explicit SessionActiveException(const QString& message)
        : MessageError("SessionActiveException: ", message)
    {
    }
};
