/*
 * Builds the form's choices from a server map, starting from the built-in lists held by a fresh
 * OnboardingOptions. Usable entries are gathered in separate lists, and each list replaces its
 * built-in counterpart only when something was kept. The two lists are independent, so one can
 * come from the server and the other stay built in.
 */
#include "models/onboarding_options.h"

#include "core/utils/value_text.h"
#include "core/values/record_error.h"

namespace {

const Json& listOrEmpty(const Json& map, const char* key)
{
    // Static because the function returns a reference, which must outlive the call.
    static const Json empty = Json::array();
    const auto found = map.find(key);
    if (found == map.end() || found->is_null())
        return empty;
    if (!found->is_array())
        throw RecordError(std::string("OnboardingOptions: ") + key + " is not a list");
    return *found;
}

} // namespace

QStringList OnboardingOptions::builtInSectors()
{
    return {"Salon de coiffure", "Barbershop", "Laverie / pressing", "Couture", "Supermarche", "Restaurant",
        "Boutique", "Pharmacie", "Quincaillerie", "Bureautique"};
}

OnboardingOptions OnboardingOptions::fromJson(const Json& map)
{
    OnboardingOptions options;
    QList<OrganizationTypeOption> types;
    for (const Json& entry : listOrEmpty(map, "organization_types")) {
        if (!entry.is_object())
            continue;
        OrganizationTypeOption option = OrganizationTypeOption::fromJson(entry);
        // An option without a code is dropped; the others keep their order, duplicates included.
        if (!option.code.isEmpty())
            types.append(std::move(option));
    }
    QStringList sectors;
    for (const Json& entry : listOrEmpty(map, "sectors")) {
        const QString text = entry.is_null() ? QString() : toQt(valueText(entry));
        // Trimming is only for the test: " Couture " is kept with its blanks.
        if (!text.trimmed().isEmpty())
            sectors.append(text);
    }
    // A list whose entries were all dropped is treated like an empty one, so the form is not left
    // without choices.
    if (!types.isEmpty())
        options.organizationTypes = types;
    if (!sectors.isEmpty())
        options.sectors = sectors;
    return options;
}
