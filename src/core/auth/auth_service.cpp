/*
 * Carries out the account calls: three ways to sign in, two password requests, a session check and
 * logout. The public sign-in methods fill in their own fields and a flavour, then share signIn,
 * which adds the device fields, posts, and turns the answer into a LoginResponse or an exception.
 * The password methods share passwordRequest in the same way and return a text for the user.
 * Inside both exchanges, failures are sorted into refusals by the server and network or format
 * problems, each with a French text ready to show.
 */
#include "core/auth/auth_service.h"

#include "core/auth/auth_answer.h"
#include "core/db/local_database.h"
#include "core/device/device_identity_service.h"
#include "core/logging/best_effort.h"
#include "core/network/api_client.h"
#include "core/network/api_wrapper.h"
#include "core/network/auth_network_exception.h"
#include "core/network/login_failure_exception.h"
#include "core/network/network_timeout_error.h"
#include "core/network/session_active_exception.h"
#include "core/platform/route_requests.h"
#include "core/session/session_manager.h"
#include "core/values/network_socket_error.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace {

const QString kServerUnavailable =
    QStringLiteral("Serveur indisponible momentanement. Reessayez dans quelques instants.");
const QString kTooSlow = QStringLiteral("Le serveur met trop de temps a repondre. Verifiez la connexion ou reessayez.");
const QString kUnreachable =
    QStringLiteral("Impossible de joindre le serveur. Verifiez internet, pare-feu ou antivirus.");

// What differs between the three sign-in exchanges: route, limit, status
// groups and the texts the user reads.
struct SignInFlavour {
    // The three factories below fill these fields by position. Many neighbours are QStrings, so
    // swapping or inserting one still compiles and shows the wrong text: change the struct and all
    // three factories together.
    QString path;
    std::chrono::seconds timeout;
    std::vector<int> refusalStatuses; // session test, else `refused`
    QString refused;
    // When false, a status outside refusalStatuses is a plain refusal even if its message speaks
    // of an active session.
    bool sessionTestOnOtherStatus = true;
    QString refusedByServer;
    QString noToken;
    QString tooSlow;
    QString unreachable;
    QString badAnswer; // followed by the format failure's message
    QString technical; // followed by the error's text
    QString statusLine; // console line before the status; none when empty
    QString errorLine;  // console line before an unexpected error; none when empty
};

SignInFlavour emailFlavour()
{
    return {QStringLiteral("/auth/login"), AuthService::kPublicTimeout, {401, 403, 422},
        QStringLiteral("Email ou mot de passe incorrect."), true, QStringLiteral("Connexion refusee par le serveur."),
        QStringLiteral("Connexion recue, mais le token est absent dans la reponse serveur."), kTooSlow, kUnreachable,
        QStringLiteral("Reponse serveur invalide pendant la connexion: "),
        QStringLiteral("Erreur technique pendant la connexion: "), QStringLiteral("AUTH LOGIN STATUS: "),
        QStringLiteral("ERROR LOGIN: ")};
}

SignInFlavour googleWindowsFlavour()
{
    // 409 is listed here because the session test is off for other statuses; without it, a 409
    // about an active session would become a plain refusal. The other two flavours leave 409 out
    // and still catch it through the later test.
    return {QStringLiteral("/auth/google/windows/exchange"), AuthService::kGoogleWindowsTimeout, {401, 403, 409, 422},
        QStringLiteral("Connexion Google Windows refusee."), false,
        QStringLiteral("Connexion Google Windows refusee par le serveur."),
        QStringLiteral("Connexion Google Windows recue, mais le token est absent."),
        QStringLiteral("Le serveur met trop de temps a terminer la connexion Google Windows."),
        QStringLiteral("Impossible de joindre le serveur pendant la connexion Google Windows."),
        QStringLiteral("Reponse serveur invalide pendant la connexion Google Windows: "),
        QStringLiteral("Erreur technique pendant la connexion Google Windows: "), QString(), QString()};
}

SignInFlavour googleFlavour()
{
    return {QStringLiteral("/auth/google"), AuthService::kPublicTimeout, {401, 403, 422},
        QStringLiteral("Connexion Google refusee."), true, QStringLiteral("Connexion Google refusee par le serveur."),
        QStringLiteral("Connexion Google recue, mais le token est absent dans la reponse serveur."), kTooSlow,
        kUnreachable, QStringLiteral("Reponse serveur invalide pendant la connexion Google: "),
        QStringLiteral("Erreur technique pendant la connexion Google: "), QString(),
        QStringLiteral("ERROR GOOGLE LOGIN: ")};
}

[[noreturn]] void refuse(int status, const QString& message, bool sessionTest, const QString& fallback)
{
    // The session test comes first so that the caller can tell an account in use from wrong
    // credentials and offer a forced sign-in. The fallback text serves when the server gave no
    // message.
    if (sessionTest && AuthAnswer::_looksLikeSessionActive(message))
        throw SessionActiveException(message);
    throw LoginFailureException(message.isEmpty() ? fallback : message, status);
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// `leading` holds the fields that come before the device fields. The answer
// carries the session token: neither it nor the request body is ever printed.
QCoro::Task<LoginResponse> signIn(SignInFlavour flavour, Json leading, bool force)
{
    // Outside the try block, so a failure to build the device payload reaches the caller
    // unchanged, without a flavour text. The parameters are taken by value, so the coroutine keeps
    // its own copies while suspended.
    const DeviceIdentityPayload device = co_await DeviceIdentityService::instance().buildPayload();
    Json body = std::move(leading);
    // Kept in a named variable because items() refers to the object it is called on; a temporary
    // could be gone before the loop reads it. Device fields replace leading fields of the same
    // name.
    const Json deviceFields = device.toJson();
    for (const auto& [key, value] : deviceFields.items())
        body[key] = value;
    if (force)
        body["force"] = true;

    try {
        const ApiResponse response = co_await ApiClient::postPublic(flavour.path, body, flavour.timeout);
        if (!flavour.statusLine.isEmpty())
            qInfo().noquote() << flavour.statusLine + QString::number(response.statusCode);
        const Json answer = AuthAnswer::_decodeBody(response.body);
        const QString message = AuthAnswer::_extractBackendMessage(answer);
        const int status = response.statusCode;
        const auto& group = flavour.refusalStatuses;
        // The order of the checks matters: listed refusals, then 5xx with a fixed text that hides
        // the server's message, then whatever else is not 2xx. An email sign-in answered 409 with
        // "Session deja active" passes the first two, fails the third, and ends as
        // SessionActiveException.
        if (std::find(group.begin(), group.end(), status) != group.end())
            refuse(status, message, true, flavour.refused);
        if (status >= 500)
            throw AuthNetworkException(kServerUnavailable);
        if (!isSuccess(status))
            refuse(status, message, flavour.sessionTestOnOtherStatus, flavour.refusedByServer);
        LoginResponse login = LoginResponse::fromJson(AuthAnswer::_extractData(answer));
        // A 2xx answer without a token is still a failed sign-in; this exception carries no
        // status.
        if (login.token.empty())
            throw LoginFailureException(flavour.noToken);
        co_return login;
    } catch (const SessionActiveException&) {
        // Exceptions thrown above with their final text are passed on untouched. The first
        // matching handler wins, so the specific ones must stay ahead of std::exception;
        // AuthFormatError, a runtime_error, would otherwise get the technical text instead of the
        // bad answer text.
        throw;
    } catch (const LoginFailureException&) {
        throw;
    } catch (const AuthNetworkException&) {
        throw;
    } catch (const NetworkTimeoutError&) {
        throw AuthNetworkException(flavour.tooSlow);
    } catch (const NetworkSocketError&) {
        throw AuthNetworkException(flavour.unreachable);
    } catch (const AuthFormatError& error) {
        throw AuthNetworkException(flavour.badAnswer + QString::fromUtf8(error.what()));
    } catch (const std::exception& error) {
        if (!flavour.errorLine.isEmpty())
            qWarning().noquote() << flavour.errorLine + QString::fromUtf8(error.what());
        throw AuthNetworkException(flavour.technical + QString::fromUtf8(error.what()));
    }
}

struct PasswordFlavour {
    QString path;
    QString refused;
    QString success;
    QString badAnswer;
    QString technical;
};

// Like signIn, but without device fields or session test, and the result is a text to show. A
// refusal with a blank body, say 422, decodes to an empty object, has no message, and so throws
// flavour.refused with status 422.
QCoro::Task<QString> passwordRequest(PasswordFlavour flavour, Json body)
{
    try {
        const ApiResponse response = co_await ApiClient::postPublic(flavour.path, body, AuthService::kPublicTimeout);
        const Json answer = AuthAnswer::_decodeBody(response.body);
        const QString message = AuthAnswer::_extractBackendMessage(answer);
        if (response.statusCode >= 500)
            throw AuthNetworkException(kServerUnavailable);
        if (!isSuccess(response.statusCode))
            throw LoginFailureException(message.isEmpty() ? flavour.refused : message, response.statusCode);
        // A message inside `data` wins over the outer one: {"message": "A", "data": {"message":
        // "B"}} returns "B". With an empty `data` it returns "A", and with no message at all
        // flavour.success.
        const QString dataMessage = AuthAnswer::_extractBackendMessage(AuthAnswer::_extractData(answer));
        if (!dataMessage.isEmpty())
            co_return dataMessage;
        co_return message.isEmpty() ? flavour.success : message;
    } catch (const LoginFailureException&) {
        throw;
    } catch (const AuthNetworkException&) {
        throw;
    } catch (const NetworkTimeoutError&) {
        throw AuthNetworkException(kTooSlow);
    } catch (const NetworkSocketError&) {
        throw AuthNetworkException(kUnreachable);
    } catch (const AuthFormatError& error) {
        throw AuthNetworkException(flavour.badAnswer + QString::fromUtf8(error.what()));
    } catch (const std::exception& error) {
        throw AuthNetworkException(flavour.technical + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> tellServerOfLogout()
{
    ApiPostOptions options;
    options.displayLoader = true;
    // logout() chooses the next screen itself, so a 401 here should not redirect.
    options.redirectOn401 = false;
    co_await ApiWrapper::post(QStringLiteral("/auth/logout"), Json::object(), options);
}

QCoro::Task<> openFileWithoutUser()
{
    co_await LocalDatabase::instance().init(QString());
}

} // namespace

QCoro::Task<LoginResponse> AuthService::login(QString email, QString password, bool force)
{
    // The email loses surrounding blanks, but the password is sent exactly as typed, since blanks
    // may belong to it.
    Json leading = Json::object();
    leading["email"] = toStd(email.trimmed());
    leading["password"] = toStd(password);
    co_return co_await signIn(emailFlavour(), std::move(leading), force);
}

QCoro::Task<LoginResponse> AuthService::loginWithGoogleWindows(QString state, QString ticket, bool force)
{
    Json leading = Json::object();
    leading["ticket"] = toStd(ticket);
    leading["state"] = toStd(state);
    co_return co_await signIn(googleWindowsFlavour(), std::move(leading), force);
}

QCoro::Task<LoginResponse> AuthService::loginWithGoogle(QString idToken, bool force)
{
    Json leading = Json::object();
    leading["id_token"] = toStd(idToken);
    co_return co_await signIn(googleFlavour(), std::move(leading), force);
}

QCoro::Task<bool> AuthService::validateSession()
{
    try {
        // The second path is tried when the first gives no response or a status other than 200. An
        // exception ends the loop at once, so /me is not tried after a failed /auth/me. False
        // therefore means "not confirmed", which includes being offline, and not necessarily a
        // refused session.
        for (const char* path : {"/auth/me", "/me"}) {
            // A refusal here must not mark the remote session expired.
            const auto response = co_await ApiWrapper::get(QString::fromLatin1(path), false);
            if (response && response->statusCode == 200)
                co_return true;
        }
    } catch (const std::exception& error) {
        logSwallowedFailure("AUTH_VALIDATE_SESSION_FAILED", error.what());
    }
    co_return false;
}

QCoro::Task<> AuthService::logout()
{
    // Steps are made outside their co_await: g++ 12 may destroy a temporary
    // std::function of an await expression twice.
    if (!SessionManager::isGuest() && SessionManager::hasCoreToken()) {
        // Must come before SessionManager::logout(), as the request needs the token that is about
        // to be forgotten. Guests and sessions without a token have nothing to tell the server.
        QCoro::Task<> tell = runBestEffortAsync("AUTH_LOGOUT_REQUEST_FAILED", tellServerOfLogout);
        co_await std::move(tell);
    }
    try {
        co_await SessionManager::logout();
    } catch (const std::exception& error) {
        // The session could not be forgotten: leave the database and the screen as they are.
        logSwallowedFailure("AUTH_LOGOUT_FAILED", error.what());
        co_return;
    }
    // Reached once the session is forgotten, so the database is not switched under a session that
    // is still open. The switch is best effort, and /welcome is shown last, after the attempt has
    // ended.
    QCoro::Task<> switchFile = runBestEffortAsync("AUTH_LOGOUT_DATABASE_SWITCH_FAILED", openFileWithoutUser);
    co_await std::move(switchFile);
    RouteRequests::showAlone(QStringLiteral("/welcome"));
}

QCoro::Task<QString> AuthService::sendPasswordResetLink(QString email)
{
    Json body = Json::object();
    body["email"] = toStd(email.trimmed());
    // The default success text does not say whether the address has an account. It is used when
    // the server sends no message of its own.
    PasswordFlavour flavour{QStringLiteral("/auth/password/email"),
        QStringLiteral("Impossible denvoyer le lien de reinitialisation."),
        QStringLiteral("Lien de reinitialisation envoye si cette adresse existe."),
        QStringLiteral("Reponse serveur invalide pendant lenvoi du lien: "),
        QStringLiteral("Erreur technique pendant lenvoi du lien: ")};
    co_return co_await passwordRequest(std::move(flavour), std::move(body));
}

QCoro::Task<QString> AuthService::resetPassword(QString email, QString password, QString passwordConfirmation,
    QString token)
{
    // Email and token are trimmed, as stray blanks would make a pasted value differ. Both
    // passwords go out as typed and are not compared here; a mismatch is left to the server, whose
    // message then takes the place of the refusal text below.
    Json body = Json::object();
    body["email"] = toStd(email.trimmed());
    body["token"] = toStd(token.trimmed());
    body["password"] = toStd(password);
    body["password_confirmation"] = toStd(passwordConfirmation);
    PasswordFlavour flavour{QStringLiteral("/auth/password/reset"),
        QStringLiteral("Le lien est invalide ou expire. Demandez un nouveau lien."),
        QStringLiteral("Mot de passe mis a jour avec succes."),
        QStringLiteral("Reponse serveur invalide pendant la mise a jour du mot de passe: "),
        QStringLiteral("Erreur technique pendant la mise a jour du mot de passe: ")};
    co_return co_await passwordRequest(std::move(flavour), std::move(body));
}
