/*
 * Turns an account status code into French text by a table lookup, then a general text for unknown
 * words shaped like codes, and otherwise gives back the trimmed input.
 */
#include "ui/account_status_text.h"

#include <QHash>
#include <QRegularExpression>

QString accountStatusText(const QString& code)
{
    static const QHash<QString, QString> words = {
        {QStringLiteral("PROVISIONING_QUEUED"), QStringLiteral("Compte en attente d'envoi au serveur")},
        {QStringLiteral("PROVISIONING_SENDING"), QStringLiteral("Envoi du compte au serveur")},
        {QStringLiteral("PROVISIONING_FAILED"), QStringLiteral("Envoi du compte a reessayer")},
        {QStringLiteral("EMAIL_VERIFICATION_PENDING"), QStringLiteral("E-mail a verifier")},
        {QStringLiteral("EMAIL_VERIFICATION_SENT"), QStringLiteral("E-mail de verification envoye")},
        {QStringLiteral("CORE_LINKED"), QStringLiteral("Compte relie au serveur")},
        {QStringLiteral("LOCAL_UNVERIFIED"), QStringLiteral("Compte local, e-mail a verifier")},
        {QStringLiteral("LOCAL_PENDING_VERIFICATION"), QStringLiteral("Compte local, e-mail a verifier")},
        {QStringLiteral("VERIFIED"), QStringLiteral("Compte verifie")},
        {QStringLiteral("CONNECTED"), QStringLiteral("Connecte")},
    };
    const QString trimmed = code.trimmed();
    // The table keys are upper case, so "local_unverified" is found as "LOCAL_UNVERIFIED".
    const auto found = words.constFind(trimmed.toUpper());
    if (found != words.constEnd())
        return *found;
    // Any other code word (letters and underscores only) stays off the screen.
    static const QRegularExpression codeWord(QStringLiteral("^[A-Za-z]+(_[A-Za-z]+)+$"));
    // The pattern needs at least one underscore between letters: an unlisted "SOME_STATE" gives
    // "Compte local", while "Bonjour" or an empty text does not match and is returned trimmed.
    return codeWord.match(trimmed).hasMatch() ? QStringLiteral("Compte local") : trimmed;
}
