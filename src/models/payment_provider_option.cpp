/*
 * Reads one payment provider and classes it as manual or electronic by its code.
 */
#include "models/payment_provider_option.h"

#include "core/utils/value_text.h"
#include "models/record_readers.h"

PaymentProviderOption PaymentProviderOption::fromJson(const Json& map)
{
    PaymentProviderOption option;
    option.provider = toStd(toQt(textOr(map, {"provider"})).toLower());
    // Without a display name the provider code is shown as received, not lower-cased.
    option.displayName = textOr(map, {"display_name", "provider"}, "Paiement");
    option.enabled = recordFlag(recordField(map, "enabled"));
    option.sandbox = recordFlag(recordField(map, "sandbox"));
    const Json& settings = recordField(map, "settings");
    // Anything but a map becomes an empty object, so key lookups on the settings keep working.
    option.settings = settings.is_object() ? settings : Json::object();
    return option;
}

bool PaymentProviderOption::isManual() const
{
    // Lower-cased again because `provider` is a public field that can be set without fromJson.
    return toQt(provider).toLower() == QLatin1String("manual");
}

bool PaymentProviderOption::isElectronic() const
{
    // Every code other than "manual" counts, even an empty one.
    return !isManual();
}
