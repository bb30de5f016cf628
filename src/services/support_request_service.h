#pragma once

#include "core/utils/json.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>

// Sends a support request without needing a signed-in session. A request the
// server does not accept is kept on the device, so nothing the user wrote is lost.
class SupportRequestService {
public:
    static constexpr std::chrono::seconds kTimeout{12};

    static SupportRequestService& instance();

    // True when the server accepted the request, false when it was kept.
    QCoro::Task<bool> sendRequest(QString contact, QString description, QString module, QString type);

private:
    // A kept list that cannot be read is set aside under a side key and a new
    // list is started: the request at hand is kept either way.
    void _saveLocally(const Json& request);
};
