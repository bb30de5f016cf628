#pragma once

#include "core/utils/json.h"

#include <QList>
#include <QString>

// One kind of organisation offered by the account-creation form.
struct OrganizationTypeOption {
    QString code;
    QString label;
    QString description;
    QString icon = QStringLiteral("storefront");

    static OrganizationTypeOption fromJson(const Json& map);
    static QList<OrganizationTypeOption> builtIn();
};
