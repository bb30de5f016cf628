#pragma once

#include "core/utils/message_error.h"

// Requests are not sent because the server is known to be unreachable. Its text
// form (`what()`) is "OfflineException: " followed by the message.
class OfflineException : public MessageError {
public:
    explicit OfflineException(const QString& message);

    // The one the request wrapper raises while the circuit breaker cools down.
    static OfflineException circuitOpen();
};
