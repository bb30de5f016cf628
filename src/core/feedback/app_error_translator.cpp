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
    if (technical.match(text).hasMatch())
        return QStringLiteral("Une erreur est survenue.");
    if (isSocketError)
        return QStringLiteral("Connexion internet indisponible.");

    const QString lower = text.toLower();
    if (containsAny(lower, {"socketexception", "socket"}))
        return QStringLiteral("Connexion internet indisponible.");
    if (containsAny(lower, {"500", "internal server error"}))
        return QStringLiteral("Le serveur rencontre un probleme temporaire.");
    if (lower.contains(QLatin1String("timeout")))
        return QStringLiteral("Le serveur met trop de temps a repondre.");
    if (containsAny(lower, {"unauthorized", "401"}))
        return QStringLiteral("Votre session a expire.");
    if (containsAny(lower, {"duplicate", "duplicate entry", "sqlstate", "unique constraint"}))
        return QStringLiteral("Cette donnee existe deja.");
    if (lower.contains(QLatin1String("type")) && lower.contains(QLatin1String("list<dynamic")))
        return QStringLiteral("Donnees incompatibles detectees.");
    return QStringLiteral("Une erreur est survenue.");
}
