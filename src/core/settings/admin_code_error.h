#pragma once

#include "core/utils/message_error.h"

// A refused administrator-code configuration, with the French sentence to show.
class AdminCodeError : public MessageError {
public:
    explicit AdminCodeError(const QString& message)
        : MessageError("", message)
    {
    }
};
