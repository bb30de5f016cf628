#pragma once

#include "core/utils/json.h"
#include "models/payment_provider_option.h"

#include <optional>
#include <string>
#include <vector>

// The server's answer on electronic payment for the business.
struct PaymentProviderAvailability {
    bool enabled = false;
    // Why electronic payment cannot be used; the point-of-sale screen shows it.
    std::optional<std::string> reason;
    // Active providers only.
    std::vector<PaymentProviderOption> providers;

    // Never throws; entries of `data` that are not maps are skipped.
    static PaymentProviderAvailability fromJson(const Json& answer);

    // At least one active provider other than the manual confirmation.
    bool hasElectronicProviders() const;
};
