#include "core/feedback/app_error_translator.h"

#include "core/values/network_socket_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QString kGeneric = QStringLiteral("Une erreur est survenue.");
const QString kOffline = QStringLiteral("Connexion internet indisponible.");
const QString kServer = QStringLiteral("Le serveur rencontre un probleme temporaire.");
const QString kSlow = QStringLiteral("Le serveur met trop de temps a repondre.");
const QString kSession = QStringLiteral("Votre session a expire.");
const QString kDuplicate = QStringLiteral("Cette donnee existe deja.");
const QString kIncompatible = QStringLiteral("Donnees incompatibles detectees.");

} // namespace

// The rules run in order; the first that matches decides.
TEST(AppErrorTranslator, RulesInTheirOrder)
{
    const std::vector<std::pair<QString, QString>> cases = {
        // Addresses and API paths hide every later rule.
        {"GET /api/v1/clients timeout", kGeneric},
        {"https://host/x 500", kGeneric},
        {"connection refused at localhost:8000", kGeneric},
        {"SocketException: 127.0.0.1 refused", kGeneric},
        // The address test is case-sensitive.
        {"HTTPS://HOST status 401", kSession},
        {"SocketException: Connection reset", kOffline},
        {"broken socket", kOffline},
        {"Internal Server Error", kServer},
        // A code counts where the text carries one, never inside an amount.
        {"Montant 2500 refuse", kGeneric},
        {"Remise de 500 FC refusee", kGeneric},
        {"Total 500,00 FC", kGeneric},
        {"Recu 401.50", kGeneric},
        {"500", kServer},
        {"HTTP 500", kServer},
        {"Server returned 500: oops", kServer},
        {"status: 500", kServer},
        {"HTTP/1.1 401", kSession},
        {"Erreur 401", kSession},
        {"LoginFailureException(401): Identifiants invalides", kSession},
        {"Sync failed: 500", kServer},
        {"Article 401 introuvable", kGeneric},
        {"socket timeout 500", kOffline},
        {"Request TIMEOUT", kSlow},
        {"timeout 401", kSlow},
        {"HTTP 401", kSession},
        {"Unauthorized", kSession},
        {"Duplicate entry 'x' for key", kDuplicate},
        {"SQLSTATE[23000]", kDuplicate},
        {"UNIQUE constraint failed: clients.uuid", kDuplicate},
        {"type 'List<dynamic>' is not a subtype", kIncompatible},
        {"wrong type", kGeneric},
        {"Les deux codes ne correspondent pas.", kGeneric},
        {"", kGeneric},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AppErrorTranslator::translate(text), expected) << text.toStdString();
}

// A socket error is told by its type, after the address test only.
TEST(AppErrorTranslator, SocketErrorByType)
{
    EXPECT_EQ(AppErrorTranslator::translate(NetworkSocketError("Connection refused")), kOffline);
    EXPECT_EQ(AppErrorTranslator::translate(NetworkSocketError("unauthorized")), kOffline);
    EXPECT_EQ(AppErrorTranslator::translate(NetworkSocketError("refused by https://host")), kGeneric);
    EXPECT_EQ(AppErrorTranslator::translate(std::runtime_error("HTTP 401")), kSession);
    EXPECT_EQ(AppErrorTranslator::translate(std::runtime_error("Connection refused")), kGeneric);
}
