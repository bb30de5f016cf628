#pragma once

#include "core/utils/json.h"
#include "models/organization_type_option.h"

#include <QStringList>

// The choices of the account-creation form; an empty list from the server
// gives way to the built-in one.
struct OnboardingOptions {
    QList<OrganizationTypeOption> organizationTypes = OrganizationTypeOption::builtIn();
    QStringList sectors = builtInSectors();

    static QStringList builtInSectors();
    // Throws when `organization_types` or `sectors` is present but not a list.
    static OnboardingOptions fromJson(const Json& map);
};
