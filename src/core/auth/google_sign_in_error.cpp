/*
 * Turns a failed Google sign-in into one French sentence for the user. A platform failure is first
 * matched on its code and message. When that gives nothing, or the error is of another type, its
 * text is searched for known fragments, and a general sentence closes the list. The tests run in
 * order and the first match wins, so their order is part of the behaviour.
 */
#include "core/auth/google_sign_in_error.h"

#include "core/platform/platform_failure.h"

namespace {

const QString kPackageIdentifier = QStringLiteral("com.valdrino.tiravend");

// An empty result means "not recognised" and sends the caller on to the text search. The network
// test comes first: code "sign_in_failed" with a message mentioning the network gives the
// connection sentence, not the configuration one.
std::optional<QString> platformSentence(const PlatformFailure& failure)
{
    // Both are lower-cased, so "DEVELOPER_ERROR" matches the lower-case fragments below.
    const QString code = failure.code().toLower();
    const QString message = failure.message().toLower();
    if (code.contains(QLatin1String("network")) || message.contains(QLatin1String("network")))
        return QStringLiteral("Connexion Google impossible : verifiez votre acces internet puis reessayez.");
    if (code.contains(QLatin1String("10")) || code.contains(QLatin1String("developer"))
        || message.contains(QLatin1String("developer_error")))
        return QStringLiteral("Google na pas encore autorise cette signature. Verifiez lidentifiant du paquet %1 "
                              "et lempreinte SHA-1 correspondant a la version installee.")
            .arg(kPackageIdentifier);
    if (code.contains(QLatin1String("12500")) || code.contains(QLatin1String("sign_in_failed")))
        return QStringLiteral("Google a refuse cette configuration. Le paquet doit etre %1 ; enregistrez "
                              "separement les empreintes SHA-1 debug, release et Play App Signing dans le meme "
                              "projet Google Cloud que le client ID Web de lapplication.")
            .arg(kPackageIdentifier);
    if (code.contains(QLatin1String("canceled")) || code.contains(QLatin1String("cancelled")))
        return QStringLiteral("Connexion Google annulee.");
    return std::nullopt;
}

QString textForm(std::exception_ptr error)
{
    // An exception_ptr cannot be inspected directly; throwing it again is how its type and text
    // are reached. The empty text returned for a foreign type matches none of the fragments
    // searched by the caller.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) { // its text is judged below
        return QString::fromUtf8(e.what());
    } catch (...) { // no text: the generic sentence is shown
        return {};
    }
}

} // namespace

QString humanGoogleSignInError(std::exception_ptr error)
{
    // Must come first: rethrowing a null pointer is undefined behaviour.
    if (!error)
        return QStringLiteral("Connexion Google impossible pour le moment. Reessayez ou utilisez votre adresse e-mail.");
    try {
        std::rethrow_exception(error);
    } catch (const PlatformFailure& failure) { // a known platform failure has its own sentence
        if (const auto sentence = platformSentence(failure))
            return *sentence;
    } catch (...) {
        // Every other failure is judged by its text form below.
    }

    // The original is kept beside the lower-case copy: the copy is for searching, the original for
    // the part that is shown.
    const QString original = textForm(error);
    const QString text = original.toLower();
    if (text.contains(QLatin1String("google_web_client_id")))
        return QStringLiteral(
            "GOOGLE_WEB_CLIENT_ID est absent ou invalide. Recompilez avec le client OAuth Web accepte par le backend.");
    if (text.contains(QLatin1String("googlewindowsauthexception"))) {
        // Relies on the text built by GoogleWindowsAuthException:
        // "GoogleWindowsAuthException(timeout): La connexion..." is cut after the first colon,
        // leaving the sentence alone. Changing that format changes what the user reads here.
        const qsizetype colon = original.indexOf(QLatin1Char(':'));
        return colon < 0 ? QStringLiteral("Connexion Google Windows impossible.") : original.mid(colon + 1).trimmed();
    }
    if (text.contains(QLatin1String("connecteur google direct")) || text.contains(QLatin1String("unsupported")))
        return QStringLiteral("La connexion Google Windows doit souvrir dans le navigateur securise Tiravend.");
    if (text.contains(QLatin1String("id token null")))
        return QStringLiteral("Google na pas fourni de jeton ID. Verifiez que GOOGLE_WEB_CLIENT_ID est un client OAuth "
                              "de type Application Web et quil est aussi accepte par le backend.");
    return QStringLiteral("Connexion Google impossible pour le moment. Reessayez ou utilisez votre adresse e-mail.");
}
