/*
 * Runs the provisioning requests and reduces each outcome to a model or a JSON object. The two
 * POST calls pass on the server's object when there is one, and otherwise build a small one with
 * `ok`, plus `offline` when no response came. The options call is stricter and throws on a body of
 * the wrong shape. Pre-registration also writes preferences before it sends anything.
 */
#include "services/plan_catalog_service.h"

#include "core/auth/local_account_keys.h"
#include "core/network/api_wrapper.h"
#include "core/platform/preferences_store.h"
#include "core/utils/value_text.h"

#include <stdexcept>

namespace {

// Every caller reads the answer itself (the account flow keeps a local account
// and says what happened), so a failure is logged, not shown as well.
ApiPostOptions noRedirectOptions()
{
    ApiPostOptions options;
    options.redirectOn401 = false;
    options.reportErrors = false;
    return options;
}

// Stores one payload field under each given key. An absent or empty field returns early, so a
// value stored before is kept rather than cleared. A failed write throws, which stops
// preRegisterAccount before its request; keys already written stay written.
void keepText(const Json& payload, const char* field, std::initializer_list<QString> keys)
{
    const QString text = payload.is_object() && !isAbsent(payload, field) ? toQt(valueText(payload.at(field))) : QString();
    if (text.isEmpty())
        return;
    for (const QString& key : keys) {
        if (!PreferencesStore::instance().setString(key, text))
            throw std::runtime_error("PREFERENCES_WRITE_FAILED");
    }
}

} // namespace

QCoro::Task<OnboardingOptions> PlanCatalogService::fetchOnboardingOptions()
{
    const auto response = co_await ApiWrapper::get(QStringLiteral("/tiravend/onboarding/options"), false, false);
    if (!response || response->statusCode > 399)
        co_return OnboardingOptions();
    const Json answer = parseJsonChecked(response->body);
    if (!answer.is_object())
        throw std::runtime_error("ONBOARDING_OPTIONS_NOT_AN_OBJECT");
    const auto data = answer.find("data");
    // An object without `data` is still a valid answer: it goes through fromJson as an empty
    // object instead of throwing.
    if (data == answer.end())
        co_return OnboardingOptions::fromJson(Json::object());
    if (!data->is_object())
        throw std::runtime_error("ONBOARDING_OPTIONS_DATA_NOT_AN_OBJECT");
    co_return OnboardingOptions::fromJson(*data);
}

QCoro::Task<Json> PlanCatalogService::preRegisterAccount(Json payload)
{
    keepText(payload, "sector_label",
        {QString(LocalAccountKeys::kSectorLabel), QStringLiteral("tiravend_onboarding_sector_label")});
    keepText(payload, "sector_code", {QString(LocalAccountKeys::kSectorCode)});
    keepText(payload, "business_name", {QString(LocalAccountKeys::kBusinessName)});
    const auto response = co_await ApiWrapper::post(QStringLiteral("/tiravend/mobile/pre-register"), payload, noRedirectOptions());
    if (!response)
        co_return Json{{"ok", false}, {"offline", true},
            {"message", "Compte local cree. Valdrino enverra la verification des que la connexion revient."}};
    const Json answer = parseJsonLenient(response->body);
    // The server's object is returned whatever the status, so a refusal reaches the caller in the
    // server's words. Only without an object does the status decide `ok`: 204 gives true, 500
    // gives false.
    if (answer.is_object())
        co_return answer;
    const bool ok = response->statusCode < 400;
    co_return Json{{"ok", ok}, {"message", ok ? "Compte enregistre." : "Reponse Valdrino illisible."}};
}

QCoro::Task<Json> PlanCatalogService::fetchMobilePendingStatus(QString email)
{
    // Trimmed and lower-cased, so case and outer spaces in what was typed make no difference to
    // the request.
    const Json body = {{"email", toStd(email.trimmed().toLower())}};
    const auto response = co_await ApiWrapper::post(QStringLiteral("/tiravend/mobile/status"), body, noRedirectOptions());
    if (!response)
        co_return Json{{"ok", false}, {"offline", true}};
    const Json answer = parseJsonLenient(response->body);
    if (answer.is_object())
        co_return answer;
    co_return Json{{"ok", response->statusCode < 400}};
}
