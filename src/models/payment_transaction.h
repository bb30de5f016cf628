#pragma once

#include "core/utils/json.h"

#include <QUrl>

#include <optional>
#include <string>

// One electronic payment attempt of a sale, as the server reports it.
struct PaymentTransaction {
    std::string paymentUuid;
    // Lower case.
    std::string provider;
    std::string merchantReference;
    // Upper case; "PENDING", "INITIATED", "AWAITING_MANUAL_CONFIRMATION", "CONFIRMED",
    // "REVIEW_REQUIRED", "FAILED", "CANCELLED", "EXPIRED" or anything else the server sends.
    std::string status = "PENDING";
    std::optional<std::string> checkoutUrl;
    std::optional<std::string> errorMessage;

    // Never throws.
    static PaymentTransaction fromJson(const Json& map);

    bool isConfirmed() const;
    bool isFailed() const;
    // The French label of the status; unknown statuses read as a payment in progress.
    std::string humanStatus() const;

    // The payment page to open, only when `checkoutUrl` is an http or https
    // address with a host: the address comes from outside, and anything else
    // (file:, javascript:, custom schemes) must never reach the system opener.
    std::optional<QUrl> safeCheckoutUrl() const;
};
