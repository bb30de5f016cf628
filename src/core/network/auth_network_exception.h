#pragma once

#include "core/utils/message_error.h"

// An account request failed for a technical reason (no connection, too slow,
// server error, unreadable answer). `message` is a French sentence for the user.
class AuthNetworkException : public MessageError {
public:
    explicit AuthNetworkException(const QString& message)
        : MessageError("AuthNetworkException: ", message)
    {
    }
};
