/*
 * Builds the error of the browser step from a code and a sentence, and joins both in what() so
 * that handlers seeing only a std::exception can still recognise it.
 */
#include "core/auth/google_windows_auth_exception.h"

#include <cstring>

// The two-argument arg() fills both places in one pass, so a "%2" inside the error text is not
// replaced by the message.
GoogleWindowsAuthException::GoogleWindowsAuthException(const QString& error, const QString& message)
    : std::runtime_error(QStringLiteral("GoogleWindowsAuthException(%1): %2").arg(error, message).toStdString())
    , m_error(error)
    , m_message(message)
{
}

GoogleWindowsAuthException GoogleWindowsAuthException::of(const char* error)
{
    // Codes are compared by content, not by pointer, and must not be null. The ticket sentence is
    // the fallback, so a new code needs its own branch to get another text.
    QString message;
    if (std::strcmp(error, kBrowserOpenFailed) == 0)
        message = QStringLiteral("Impossible douvrir le navigateur pour la connexion Google.");
    else if (std::strcmp(error, kTimeout) == 0)
        message = QStringLiteral("La connexion Google Windows a expire. Recommencez.");
    else if (std::strcmp(error, kStateMismatch) == 0)
        message = QStringLiteral("La reponse Google Windows ne correspond pas a cette tentative de connexion.");
    else
        message = QStringLiteral("Le serveur na pas renvoye la preuve de connexion Windows.");
    return GoogleWindowsAuthException(QString::fromLatin1(error), message);
}

GoogleWindowsAuthException GoogleWindowsAuthException::fromReturn(const QString& error, const QString& message)
{
    // Only the message is trimmed and replaced when blank; the error code is kept as received.
    const QString text = message.trimmed();
    return GoogleWindowsAuthException(
        error, text.isEmpty() ? QStringLiteral("Google a refuse ou interrompu la connexion Windows.") : text);
}
