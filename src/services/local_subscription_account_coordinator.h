#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>

// Tells the back office about an account created on this device: one queued
// request (pre-registration, then the verification e-mail), kept in the
// preferences and sent again only when a caller flushes again (no timer).
class LocalSubscriptionAccountCoordinator {
public:
    static LocalSubscriptionAccountCoordinator& instance();

    // Queues the request (replacing any earlier one) and makes a first attempt.
    QCoro::Task<> enqueueAndTryProvision(Json payload);
    QCoro::Task<> tryFlushPendingProvisioning();
    // Failures are swallowed; only a verified answer writes anything.
    QCoro::Task<> refreshVerificationStatus();

private:
    QCoro::Task<> _notifyVerifyEmail();
};
