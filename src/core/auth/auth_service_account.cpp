// AuthService: the path from a local account to a server account
// (verification e-mail, activation, status, deletion request).
#include "core/auth/auth_service.h"

#include "core/auth/auth_answer.h"
#include "core/auth/local_account_keys.h"
#include "core/auth/local_account_service.h"
#include "core/device/device_identity_service.h"
#include "core/logging/best_effort.h"
#include "core/network/api_client.h"
#include "core/network/api_wrapper.h"
#include "core/network/auth_network_exception.h"
#include "core/network/login_failure_exception.h"
#include "core/network/network_timeout_error.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/session/session_token_store.h"
#include "core/utils/value_text.h"
#include "core/values/network_socket_error.h"
#include "core/values/sync_time.h"

#include <initializer_list>

namespace Keys = LocalAccountKeys;

namespace {

// Two flows write these two keys: a verification request stores "local_pending_verification" with
// its waiting text, and a completed activation stores "connected" with its own text. The status
// and the message are written one after the other, so keep the pair in step when changing either
// flow.
const QString kRemoteStatus = QStringLiteral("tiravend_remote_session_status");
const QString kRemoteMessage = QStringLiteral("tiravend_remote_session_message");

PreferencesStore& accountPrefs()
{
    return PreferencesStore::instance();
}

// The first of the keys holding non-empty text, else "".
QString firstText(std::initializer_list<QString> keys)
{
    // The order of the list is the priority: with the account e-mail empty and the profile e-mail
    // filled, the profile one is returned. An absent key and a key holding "" are treated alike.
    // The value comes back as stored, so callers that need a trimmed address trim it themselves.
    for (const QString& key : keys) {
        const QString value = accountPrefs().getString(key).value_or(QString());
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

bool isSuccessStatus(int status)
{
    // Both bounds are included: 200 and 204 pass, while 302 and 409 do not.
    return status >= 200 && status <= 299;
}

// Absent values and blank texts are not sent; booleans always are.
Json withoutEmptyEntries(const Json& body)
{
    Json out = Json::object();
    for (const auto& [key, value] : body.items()) {
        if (value.is_null() || (value.is_string() && QString::fromStdString(value.get<std::string>()).trimmed().isEmpty()))
            continue;
        // Trimming only decides whether a text is kept; the value itself is copied with its
        // spaces.
        out[key] = value;
    }
    return out;
}

void appendDeviceFields(Json& body, const DeviceIdentityPayload& device)
{
    // The fields are kept in a named object because the loop below iterates over it by reference.
    // A device field with the same name as an entry already in the body replaces that entry.
    // Callers add these fields before withoutEmptyEntries, so blank device values are dropped as
    // well.
    const Json fields = device.toJson();
    for (const auto& [key, value] : fields.items())
        body[key] = value;
}

// The message of the answer's `data`, else the answer's, else the fallback.
QString resultMessage(const Json& answer, const QString& message, const QString& fallback)
{
    // The caller passes the answer's own message because it has already extracted it for its error
    // branch; only the one inside the data part is looked up here.
    const QString dataMessage = AuthAnswer::_extractBackendMessage(AuthAnswer::_extractData(answer));
    if (!dataMessage.isEmpty())
        return dataMessage;
    return message.isEmpty() ? fallback : message;
}

QString localStatusEmail()
{
    return firstText({Keys::kEmail, Keys::kProfileEmail}).trimmed();
}

Json localAccountStatus()
{
    // Has the shape of the server's answer but is built from preferences alone, so
    // fetchAccountStatus can return it without network. All six keys are set each time; with
    // nothing stored, the e-mail is "" and email_verified is false.
    Json status = Json::object();
    status["email"] = toStd(localStatusEmail());
    status["email_verified"] = accountPrefs().getBool(Keys::kAccountVerified).value_or(false);
    // An absent date becomes an explicit JSON null, so a reader finds the key whether or not the
    // account was verified.
    if (const auto verifiedAt = accountPrefs().getString(Keys::kProfileEmailVerifiedAt))
        status["email_verified_at"] = toStd(*verifiedAt);
    else
        status["email_verified_at"] = nullptr;
    // Fixed values: this form is returned when the server's view was not obtained, so it reports
    // no tenant and no sync whatever the preferences say.
    status["tenants_count"] = 0;
    status["sync_available"] = false;
    status["sync_message"] =
        "Compte local actif. Verifiez votre e-mail pour securiser vos donnees et activer la liaison Valdrino Core.";
    return status;
}

// Writes in order; a failing write stops the ones after it and is otherwise ignored.
void writeAfterVerificationRequest()
{
    runBestEffort("ACCOUNT_VERIFICATION_STATE_WRITE_FAILED", [] {
        for (const auto& [key, value] :
             {std::pair{QString(Keys::kVerificationRequestedAt), SyncTime::nowLocalIso()},
              std::pair{kRemoteStatus, QStringLiteral("local_pending_verification")},
              std::pair{kRemoteMessage, QStringLiteral("Compte local en attente de verification e-mail.")}}) {
            // setString reports a failure through its result. Throwing here is what leaves the
            // loop: if the date cannot be written, neither the status nor the message is tried.
            if (!accountPrefs().setString(key, value))
                throw std::runtime_error("PREFERENCES_WRITE_FAILED");
        }
    });
}

void requireAccountWrite(bool written)
{
    // Turns a refused write into an exception, so a run of writes stops at the first failure and
    // the caller's last handler reports it. Use it where a lost write must fail the operation,
    // unlike writeAfterVerificationRequest.
    if (!written)
        throw std::runtime_error("PREFERENCES_WRITE_FAILED");
}

} // namespace

QCoro::Task<QString> AuthService::requestEmailVerification(std::optional<QString> email)
{
    try {
        // Built inside the try, so a failure here reaches the caller as an AuthNetworkException
        // carrying its detail.
        const DeviceIdentityPayload device = co_await DeviceIdentityService::instance().buildPayload();
        // A given address, even blank, is not replaced by the stored ones.
        const QString address = (email ? *email : firstText({Keys::kEmail, Keys::kProfileEmail})).trimmed();
        Json body = Json::object();
        body["email"] = toStd(address);
        body["name"] = toStd(firstText({Keys::kName, Keys::kProfileName}));
        body["phone"] = toStd(firstText({Keys::kPhone, Keys::kProfilePhone}));
        body["business_name"] = toStd(firstText({Keys::kBusinessName, QStringLiteral("profile_business_name")}));
        body["sector_code"] = toStd(firstText({Keys::kSectorCode}));
        body["sector_label"] = toStd(firstText({Keys::kSectorLabel}));
        body["source"] = "tiravend_mobile_local_account";
        appendDeviceFields(body, device);
        // Name, phone and business texts missing from the preferences were stored as "" above;
        // this removes them, so the server receives only the fields that have a value.
        body = withoutEmptyEntries(body);
        // The request has not been sent yet: 422 is set here, not received. The exception passes
        // through the first handler below unchanged.
        if (address.isEmpty())
            throw LoginFailureException(
                QStringLiteral("Adresse e-mail locale manquante. Enregistrez le compte local puis reessayez."), 422);

        const ApiResponse response = co_await ApiClient::postPublic(
            QStringLiteral("/tiravend/account/request-verification"), body, kAccountLinkTimeout);
        const Json answer = AuthAnswer::_decodeBody(response.body);
        // Extracted before the status is checked because both outcomes use it: as the error text
        // on a refusal, and as the second choice for the success text.
        const QString message = AuthAnswer::_extractBackendMessage(answer);
        if (!isSuccessStatus(response.statusCode))
            throw LoginFailureException(message.isEmpty()
                    ? QStringLiteral("Le lien de verification n a pas pu etre envoye. Reessayez depuis le tableau de bord.")
                    : message,
                response.statusCode);
        // Reached only after a 2xx answer. The link has been requested by then, so a preference
        // that cannot be written does not turn the result into a failure.
        writeAfterVerificationRequest();
        co_return resultMessage(answer, message,
            QStringLiteral("Lien de verification envoye. Ouvrez votre e-mail puis revenez dans TiraVend."));
    } catch (const LoginFailureException&) {
        // Passed on as it is, which keeps the status code and the server's text. The handlers
        // after it reword what they catch, so this one has to stay first.
        throw;
    } catch (const NetworkTimeoutError&) {
        throw AuthNetworkException(QStringLiteral("Le serveur met trop de temps a envoyer le lien. Reessayez."));
    } catch (const NetworkSocketError&) {
        throw AuthNetworkException(QStringLiteral("Impossible de joindre le serveur pour envoyer le lien de verification. "
                                                  "La demande pourra etre relancee quand Internet revient."));
    } catch (const std::exception& error) {
        // Takes what the two network handlers did not, such as a failed device payload, and
        // appends the error's own text to the sentence.
        throw AuthNetworkException(QStringLiteral("Impossible d envoyer le lien pour le moment. Detail : ")
            + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<LoginResponse> AuthService::completeLocalAccountActivation(QString email)
{
    // Awaited before the try, so a failure here reaches the caller as it is, without the rewording
    // done by the handlers below.
    const DeviceIdentityPayload device = co_await DeviceIdentityService::instance().buildPayload();
    const QString address = email.trimmed().toLower();
    if (address.isEmpty())
        throw LoginFailureException(
            QStringLiteral("Adresse e-mail locale manquante. Enregistrez le compte local puis réessayez."), 422);
    try {
        Json body = Json::object();
        body["email"] = toStd(address);
        body["source"] = "tiravend_mobile_complete_activation";
        appendDeviceFields(body, device);
        body = withoutEmptyEntries(body);
        const ApiResponse response = co_await ApiClient::postPublic(
            QStringLiteral("/tiravend/account/complete-activation"), body, kAccountLinkTimeout);
        const Json answer = AuthAnswer::_decodeBody(response.body);
        const QString message = AuthAnswer::_extractBackendMessage(answer);
        const Json data = AuthAnswer::_extractData(answer);
        const int status = response.statusCode;
        // Handled ahead of the general status check, which would also refuse 409 but with the text
        // for a failed link. Here the conflict means that the user still has a step to do, and the
        // two branches tell which one.
        if (status == 409) {
            // The object test comes first because value() throws on anything that is not an
            // object. Only a JSON true asks for a new link; an absent key, the text "true" or the
            // number 1 falls through to the pending-verification message.
            const bool relink = data.is_object() && data.value("requires_new_verification_link", Json(false)) == Json(true);
            if (relink)
                throw LoginFailureException(QStringLiteral("Compte vérifié, mais la liaison de cet appareil doit être "
                                                           "relancée. Touchez “Vérifier compte” pour recevoir un nouveau "
                                                           "lien sécurisé."),
                    409);
            throw LoginFailureException(message.isEmpty()
                    ? QStringLiteral("Vérification e-mail en attente. Ouvrez le lien reçu puis réessayez.")
                    : message,
                409);
        }
        if (!isSuccessStatus(status))
            throw LoginFailureException(message.isEmpty()
                    ? QStringLiteral("La liaison Core n a pas pu etre finalisee. Reessayez depuis Compte & Sync.")
                    : message,
                status);
        // Parsed from the data part rather than from the whole answer, and only once the status is
        // known to be 2xx.
        LoginResponse login = LoginResponse::fromJson(data);
        // A 2xx answer without a usable token is still a failure. The check stands before the
        // first local write, so in that case the account is not marked linked and no preference
        // changes.
        if (QString::fromStdString(login.token).trimmed().isEmpty())
            throw LoginFailureException(
                QStringLiteral("Compte vérifié, mais Core n’a pas renvoyé de token. Réessayez la synchronisation."), status);

        // Stays empty when the server gives no date. markCoreLinked receives that absence as it
        // is, not a date made up on the device.
        std::optional<QString> verifiedAt;
        if (data.is_object() && !isAbsent(data, "email_verified_at"))
            verifiedAt = toQt(valueText(data.at("email_verified_at")));
        // Runs before the preference writes: if it throws, the token is not flagged valid and the
        // status does not become "connected".
        co_await LocalAccountService::instance().markCoreLinked(address, verifiedAt);
        requireAccountWrite(accountPrefs().setBool(QStringLiteral("tiravend_remote_token_valid"), true));
        // Depends on the tenant: an answer with a token but no tenant id leaves the token marked
        // valid and sync not allowed.
        requireAccountWrite(accountPrefs().setBool(QStringLiteral("tiravend_sync_allowed"), login.tenantId.has_value()));
        requireAccountWrite(accountPrefs().setString(kRemoteStatus, QStringLiteral("connected")));
        requireAccountWrite(accountPrefs().setString(kRemoteMessage,
            QStringLiteral("Compte vérifié et liaison Core activée. La synchronisation peut maintenant démarrer.")));
        // Only the linked state has been stored at this point; the session in this answer is left
        // for the caller to save.
        co_return login;
    } catch (const LoginFailureException&) {
        throw;
    } catch (const NetworkTimeoutError&) {
        throw AuthNetworkException(
            QStringLiteral("Le serveur met trop de temps à finaliser la liaison Core. Réessayez avec Internet actif."));
    } catch (const NetworkSocketError&) {
        throw AuthNetworkException(
            QStringLiteral("Impossible de joindre Core pour finaliser la liaison. Votre compte local reste utilisable."));
    } catch (const AuthFormatError& error) {
        // Keeps the error's text in the message, while the last handler below drops it and shows a
        // fixed sentence.
        throw AuthNetworkException(QStringLiteral("Réponse Core invalide pendant la finalisation : ")
            + QString::fromUtf8(error.what()));
    } catch (const std::exception&) {
        throw AuthNetworkException(QStringLiteral(
            "Impossible de finaliser la liaison Core pour le moment. Votre compte local reste utilisable."));
    }
}

QCoro::Task<Json> AuthService::fetchAccountStatus()
{
    try {
        const auto& session = SessionManager::currentSession();
        // An absent session counts as an empty token, which leads to the stored token being looked
        // up next. The result is trimmed before it is compared.
        QString token = session ? session->token : QString();
        if (token.trimmed().isEmpty())
            token = co_await SessionTokenStore::storedToken(session ? session->userId : QString(), QString());
        token = token.trimmed();
        // Two signs make the account local: a token starting with "local_", or a stored status
        // starting with it. The second holds even when the token looks like a server one.
        const bool local = token == QLatin1String("local_pending_verification") || token.startsWith(QLatin1String("local_"))
            || accountPrefs().getString(Keys::kStatus).value_or(QString()).startsWith(QLatin1String("local_"));
        // One missing condition is enough to answer without network. A verified account with a
        // token but no open session, for instance, still gets the local form.
        if (local || !accountPrefs().getBool(Keys::kAccountVerified).value_or(false) || !session || token.isEmpty())
            co_return localAccountStatus();

        // A refusal here must not mark the remote session expired.
        const std::optional<ApiResponse> response = co_await ApiWrapper::get(QStringLiteral("/tiravend/account/status"), false);
        // No response at all is treated like a refused session: the caller gets the local form,
        // not an error.
        if (!response)
            co_return localAccountStatus();
        const Json answer = AuthAnswer::_decodeBody(response->body);
        const QString message = AuthAnswer::_extractBackendMessage(answer);
        if (isSuccessStatus(response->statusCode))
            co_return AuthAnswer::_extractData(answer);
        // Both codes mean that the server does not accept the session, for which the local form is
        // the expected answer. Other refusals, such as 500, are thrown below with their status.
        if (response->statusCode == 401 || response->statusCode == 419)
            co_return localAccountStatus();
        throw LoginFailureException(message.isEmpty() ? QStringLiteral("Etat du compte indisponible.") : message,
            response->statusCode);
    } catch (const LoginFailureException&) {
        throw;
    } catch (const std::exception& error) {
        // Logged and not rethrown: control leaves the try and reaches the local form at the end,
        // so a timeout or an unreadable answer still gives the caller a status.
        logSwallowedFailure("ACCOUNT_STATUS_READ_FAILED", error.what());
    }
    co_return localAccountStatus();
}

QCoro::Task<QString> AuthService::requestAccountDeletion(QString reason)
{
    const auto& session = SessionManager::currentSession();
    QString address = firstText({Keys::kEmail, Keys::kProfileEmail});
    // The session's user id stands in for the address only when neither stored e-mail key holds
    // text.
    if (address.isEmpty() && session)
        address = session->userId;
    address = address.trimmed();
    Json body = Json::object();
    body["email"] = toStd(address);
    body["name"] = toStd(firstText({Keys::kName, Keys::kProfileName}));
    body["phone"] = toStd(firstText({Keys::kPhone, Keys::kProfilePhone}));
    body["business_name"] = toStd(firstText({Keys::kBusinessName}));
    body["reason"] = toStd(reason.trimmed());
    body["source"] = "tiravend_mobile";
    body["device_id"] = toStd(SessionManager::deviceId().value_or(QString()));
    body["local_account_status"] = toStd(firstText({Keys::kStatus}));
    // A guest reports false without the token being looked at. As a boolean, the entry survives
    // the filtering below, so the server receives it either way.
    body["core_session_present"] = SessionManager::isGuest() ? false : SessionManager::hasCoreToken();
    body = withoutEmptyEntries(body);
    // Checked before the try and before any request, so the 422 comes from the device and goes
    // straight to the caller.
    if (address.isEmpty())
        throw LoginFailureException(QStringLiteral("Adresse e-mail manquante pour envoyer la demande de suppression."), 422);

    try {
        const ApiResponse response =
            co_await ApiClient::postPublic(QStringLiteral("/tiravend/account/deletion-request"), body, kDeletionTimeout);
        const Json answer = AuthAnswer::_decodeBody(response.body);
        const QString message = AuthAnswer::_extractBackendMessage(answer);
        if (!isSuccessStatus(response.statusCode))
            throw LoginFailureException(
                message.isEmpty() ? QStringLiteral("La demande de suppression n a pas pu etre envoyee.") : message,
                response.statusCode);
        // The marks are written only after the server has accepted the request. Unlike after a
        // verification request, a failing write is not ignored: it ends in the last handler, and
        // the caller gets an AuthNetworkException.
        requireAccountWrite(accountPrefs().setString(QStringLiteral("tiravend_account_deletion_requested_at"), SyncTime::nowLocalIso()));
        requireAccountWrite(accountPrefs().setString(QStringLiteral("tiravend_account_deletion_status"), QStringLiteral("pending")));
        co_return resultMessage(answer, message, QStringLiteral("Demande de suppression envoyee a Valdrino Core."));
    } catch (const LoginFailureException&) {
        throw;
    } catch (const NetworkTimeoutError&) {
        throw AuthNetworkException(
            QStringLiteral("Le serveur met trop de temps a recevoir la demande de suppression. Reessayez."));
    } catch (const NetworkSocketError&) {
        throw AuthNetworkException(
            QStringLiteral("Impossible de joindre le serveur pour envoyer la demande de suppression."));
    } catch (const std::exception& error) {
        throw AuthNetworkException(
            QStringLiteral("Impossible d envoyer la demande de suppression pour le moment. Detail : ")
            + QString::fromUtf8(error.what()));
    }
}
