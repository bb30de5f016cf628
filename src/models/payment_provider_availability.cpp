/*
 * Reads which payment providers are usable and answers whether one of them is electronic.
 */
#include "models/payment_provider_availability.h"

#include "core/utils/value_text.h"
#include "models/record_readers.h"

#include <algorithm>

PaymentProviderAvailability PaymentProviderAvailability::fromJson(const Json& answer)
{
    PaymentProviderAvailability availability;
    // A `data` that is not an array leaves the provider list empty.
    if (const Json& data = recordField(answer, "data"); data.is_array()) {
        for (const Json& entry : data) {
            if (!entry.is_object())
                continue;
            auto option = PaymentProviderOption::fromJson(entry);
            // Disabled providers are dropped here, so hasElectronicProviders need not check the
            // flag.
            if (option.enabled)
                availability.providers.push_back(std::move(option));
        }
    }
    // Read independently of the list: it can be true with no provider kept.
    availability.enabled = recordFlag(recordField(answer, "enabled"));
    availability.reason = optionalText(answer, {"reason"});
    return availability;
}

bool PaymentProviderAvailability::hasElectronicProviders() const
{
    return std::any_of(providers.begin(), providers.end(),
                       [](const PaymentProviderOption& option) { return option.isElectronic(); });
}
