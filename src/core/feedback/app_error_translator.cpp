/*
 * Picks a fixed French sentence for an error by testing its text against an ordered chain of
 * rules. Both translate overloads lead to translateText; the exception one adds whether the type
 * is NetworkSocketError, which the text alone may not show. A text that matches nothing ends in
 * the same general sentence as one with an address.
 */
#include "core/feedback/app_error_translator.h"

#include "core/values/network_socket_error.h"

#include <QRegularExpression>

#include <initializer_list>

namespace {

bool containsAny(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

// A status code counts only where the text carries one: alone, or after a word
// that introduces a code ("HTTP 500", "status: 401", "Exception(401)"), never as
// a part of a number such as an amount of 2500 or 500,00.
bool carriesStatusCode(const QString& lower, const QString& code)
{
    // The code must follow its introducing word directly, with at most one sign and blanks
    // between: "error 2500" fails at the 2, and the closing lookahead rejects "error 500,00".
    // "exception" needs no word start, so "apiexception(401)" matches. The text must already be in
    // lower case.
    const QRegularExpression pattern(
        QStringLiteral("^\\s*%1\\s*$|(?:\\b(?:http(?:/[0-9.]+)?|status(?:[ _]?code)?|statut|code|error|erreur|returned|failed)|exception)"
                       "\\s*[:=#(]?\\s*%1(?![0-9]|[.,][0-9])")
            .arg(code));
    return pattern.match(lower).hasMatch();
}

} // namespace

QString AppErrorTranslator::translate(const QString& error)
{
    return translateText(error, false);
}

QString AppErrorTranslator::translate(const std::exception& error)
{
    return translateText(QString::fromUtf8(error.what()), dynamic_cast<const NetworkSocketError*>(&error) != nullptr);
}

QString AppErrorTranslator::translateText(const QString& text, bool isSocketError)
{
    // The rules run in this order; the first that matches decides.
    static const QRegularExpression technical(QStringLiteral("https?://|/api/|localhost|127\\.0\\.0\\.1"));
    // Runs on the unlowered text and before the socket test, so even a socket error naming an
    // address gets the general sentence.
    if (technical.match(text).hasMatch())
        return QStringLiteral("Une erreur est survenue.");
    if (isSocketError)
        return QStringLiteral("Connexion internet indisponible.");

    const QString lower = text.toLower();
    if (containsAny(lower, {"socketexception", "socket"}))
        return QStringLiteral("Connexion internet indisponible.");
    // Placed before the timeout rule: "http 500: timeout" is reported as a server problem.
    if (lower.contains(QLatin1String("internal server error")) || carriesStatusCode(lower, QStringLiteral("500")))
        return QStringLiteral("Le serveur rencontre un probleme temporaire.");
    if (lower.contains(QLatin1String("timeout")))
        return QStringLiteral("Le serveur met trop de temps a repondre.");
    if (lower.contains(QLatin1String("unauthorized")) || carriesStatusCode(lower, QStringLiteral("401")))
        return QStringLiteral("Votre session a expire.");
    if (containsAny(lower, {"duplicate", "duplicate entry", "sqlstate", "unique constraint"}))
        return QStringLiteral("Cette donnee existe deja.");
    if (lower.contains(QLatin1String("type")) && lower.contains(QLatin1String("list<dynamic")))
        return QStringLiteral("Donnees incompatibles detectees.");
    return QStringLiteral("Une erreur est survenue.");
}
