#pragma once

#include "core/utils/json.h"
#include "models/onboarding_options.h"

#include <QString>

#include <QCoro/QCoroTask>

// The back office calls of account provisioning. Holds no state: made per use.
// None of them marks the session expired on a 401.
class PlanCatalogService {
public:
    // The built-in options without an answer or on a status of 400 or more;
    // an unreadable answer fails the call.
    QCoro::Task<OnboardingOptions> fetchOnboardingOptions();
    // Keeps the sector and business name in the account keys first. The
    // server's answer object, or a local {ok, offline?, message}.
    QCoro::Task<Json> preRegisterAccount(Json payload);
    // The server's answer object, or a local {ok, offline?}.
    QCoro::Task<Json> fetchMobilePendingStatus(QString email);
};
