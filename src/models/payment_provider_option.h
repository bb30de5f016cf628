#pragma once

#include "core/utils/json.h"

#include <string>

// One payment provider offered to the business.
struct PaymentProviderOption {
    // Lower case; "manual" is the manual confirmation by an administrator.
    std::string provider;
    std::string displayName = "Paiement";
    bool enabled = false;
    bool sandbox = false;
    Json settings = Json::object();

    // Never throws.
    static PaymentProviderOption fromJson(const Json& map);

    bool isManual() const;
    bool isElectronic() const;
};
