/*
 * Keeps one account request in the preferences and carries it through its steps: queued, sending,
 * verification e-mail sent, then linked once the server reports the address as verified.
 * enqueueAndTryProvision builds and stores the request, then hands over to
 * tryFlushPendingProvisioning, which reads it back from the preferences rather than taking it as
 * an argument, so a later flush works the same way after a restart. The status, last message and
 * last attempt time sit beside it under their own keys. refreshVerificationStatus is a separate
 * path that starts from the local account's e-mail, not from the stored request.
 */
#include "services/local_subscription_account_coordinator.h"

#include "core/auth/auth_service.h"
#include "core/auth/local_account_service.h"
#include "core/device/device_identity_service.h"
#include "core/logging/best_effort.h"
#include "core/network/auth_network_exception.h"
#include "core/network/login_failure_exception.h"
#include "core/notifications/native_notification_service.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "services/plan_catalog_service.h"

#include <stdexcept>

namespace {

const QString kPayload = QStringLiteral("lsc_l_pending_provisioning_payload");
const QString kStatus = QStringLiteral("lsc_l_provisioning_status");
const QString kLastMessage = QStringLiteral("lsc_l_last_message");
const QString kLastAttempt = QStringLiteral("lsc_l_last_attempt_at");

const QString kNoticeTitle = QStringLiteral("Verification e-mail requise");
const QString kNoticeBody =
    QStringLiteral("Verifiez votre e-mail pour securiser vos donnees TiraVend et activer la synchronisation Valdrino.");
constexpr qint64 kDesktopNoticeId = 9201;

void write(const QString& key, const QString& value)
{
    // A refused write becomes an exception, so a caller does not go on as if the request or its
    // status had been stored.
    if (!PreferencesStore::instance().setString(key, value))
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
}

bool isBlank(const Json& value)
{
    return value.is_null() || QString::fromStdString(valueText(value)).trimmed().isEmpty();
}

QString failureText(std::exception_ptr failure)
{
    // Rethrown so that the handlers can sort it by type. The first matching handler wins, so the
    // two types with their own message() come before the general std::exception.
    try {
        std::rethrow_exception(failure);
    } catch (const LoginFailureException& e) { // the text is shown as the last message
        return e.message();
    } catch (const AuthNetworkException& e) { // the text is shown as the last message
        return e.message();
    } catch (const std::exception& e) { // the text is shown as the last message
        return QString::fromUtf8(e.what());
    } catch (...) { // the text is shown as the last message
        return QStringLiteral("erreur inconnue");
    }
}

} // namespace

LocalSubscriptionAccountCoordinator& LocalSubscriptionAccountCoordinator::instance()
{
    return processInstance<LocalSubscriptionAccountCoordinator>();
}

QCoro::Task<> LocalSubscriptionAccountCoordinator::enqueueAndTryProvision(Json payload)
{
    // Read before anything is written: if the device identity cannot be built, the request stored
    // earlier stays as it was.
    const DeviceIdentityPayload device = co_await DeviceIdentityService::instance().buildPayload();
    Json request = payload.is_object() ? payload : Json::object();
    const Json source = request.contains("source") ? request["source"] : Json(nullptr);
    request.erase("source");
    // Device fields are copied over the caller's, so on a shared name the device's value wins.
    const Json deviceFields = device.toJson();
    for (const auto& [key, value] : deviceFields.items())
        request[key] = value;
    // `source` was set aside before the device fields were copied and returns after them, so none
    // of them can replace the caller's value. A blank one gets the default label.
    request["source"] = isBlank(source) ? Json("tiravend_lsc_l_local_account") : source;
    Json kept = Json::object();
    // Blank fields are left out of the stored request: {"nom": "Awa", "telephone": " "} keeps only
    // `nom`.
    for (const auto& [key, value] : request.items()) {
        if (!isBlank(value))
            kept[key] = value;
    }
    // The payload goes in before the status, so a failed payload write cannot leave a queued
    // status with no request behind it.
    write(kPayload, toQt(kept.dump()));
    write(kStatus, QStringLiteral("PROVISIONING_QUEUED"));
    co_await _notifyVerifyEmail();
    co_await tryFlushPendingProvisioning();
}

QCoro::Task<> LocalSubscriptionAccountCoordinator::tryFlushPendingProvisioning()
{
    const QString text = PreferencesStore::instance().getString(kPayload).value_or(QString());
    if (text.trimmed().isEmpty())
        co_return;
    const Json request = parseJsonLenient(toStd(text));
    // Reading the same text again would fail the same way, so this ends as failed and not as
    // queued.
    if (!request.is_object()) {
        write(kStatus, QStringLiteral("PROVISIONING_FAILED"));
        write(kLastMessage, QStringLiteral("Payload local LSC/L illisible."));
        co_return;
    }
    // Written before sending, so an attempt that fails is dated too.
    write(kLastAttempt, SyncTime::nowLocalIso());
    write(kStatus, QStringLiteral("PROVISIONING_SENDING"));

    std::exception_ptr failure;
    try {
        PlanCatalogService catalog;
        // Pre-registration comes first; if it throws, no verification e-mail is requested and the
        // local account is not marked.
        const Json answer = co_await catalog.preRegisterAccount(request);
        const QString message = answer.is_object() && !isAbsent(answer, "message") ? toQt(valueText(answer["message"])) : QString();
        if (!message.isEmpty())
            write(kLastMessage, message);
        AuthService auth;
        const QString sent = co_await auth.requestEmailVerification();
        co_await LocalAccountService::instance().markVerificationRequested();
        write(kStatus, QStringLiteral("EMAIL_VERIFICATION_SENT"));
        write(kLastMessage, sent);
        co_await _notifyVerifyEmail();
    } catch (...) { // told in the account's status just below
        failure = std::current_exception();
    }
    // The payload is still stored, so going back to queued lets the next flush run the whole
    // sequence again, pre-registration included, even if only the e-mail step failed.
    if (failure) {
        write(kStatus, QStringLiteral("PROVISIONING_QUEUED"));
        write(kLastMessage, QStringLiteral("En attente denvoi Core : ") + failureText(failure));
    }
}

QCoro::Task<> LocalSubscriptionAccountCoordinator::refreshVerificationStatus()
{
    const QString email = (co_await LocalAccountService::instance().load()).email.trimmed();
    if (email.isEmpty())
        co_return;
    try {
        PlanCatalogService catalog;
        const Json answer = co_await catalog.fetchMobilePendingStatus(email);
        // Any one of three forms counts as verified: a true `verified`, a true `email_verified`,
        // or a `status` whose text is exactly "verified".
        const bool verified = answer.is_object()
            && (isTrue(answer, "verified") || isTrue(answer, "email_verified")
                || (!isAbsent(answer, "status") && valueText(answer["status"]) == "verified"));
        if (verified) {
            // The account is updated before the status, so CORE_LINKED is not written if that
            // update throws.
            co_await LocalAccountService::instance().updateVerifiedFromServer(true);
            write(kStatus, QStringLiteral("CORE_LINKED"));
        }
    } catch (const std::exception& error) {
        logSwallowedFailure("LSC_L_VERIFICATION_STATUS_FAILED", error.what());
    }
}

QCoro::Task<> LocalSubscriptionAccountCoordinator::_notifyVerifyEmail()
{
    std::function<QCoro::Task<>()> inApp = [] {
        return NotificationService::instance().push({.title = kNoticeTitle, .body = kNoticeBody, .type = "warning"});
    };
    // Each notice has its own best-effort run, so a failure of the in-app one does not stop the
    // desktop one.
    co_await runBestEffortAsync("LSC_L_NOTICE_FAILED", std::move(inApp));
    std::function<QCoro::Task<>()> desktop = [] {
        return NativeNotificationService::instance().showNotification(kDesktopNoticeId, kNoticeTitle, kNoticeBody);
    };
    co_await runBestEffortAsync("LSC_L_DESKTOP_NOTICE_FAILED", std::move(desktop));
}
