/*
 * Pins down the two texts each network exception carries: message() gives the bare sentence for
 * the user, while what() puts the kind in front of it for logs.
 */
#include "core/network/auth_network_exception.h"
#include "core/network/login_failure_exception.h"
#include "core/network/offline_exception.h"
#include "core/network/session_active_exception.h"

#include <gtest/gtest.h>

namespace {

// Each failure keeps the message the screens show and a text form naming its kind.
TEST(NetworkExceptions, KeepTheirMessageAndTextForm)
{
    // The factory supplies the fixed sentence, so callers pass no text.
    const OfflineException offline = OfflineException::circuitOpen();
    EXPECT_EQ(offline.message(), "Circuit open: backend temporarily disabled");
    EXPECT_STREQ(offline.what(), "OfflineException: Circuit open: backend temporarily disabled");

    const SessionActiveException active("Compte DEJA CONNECTE");
    EXPECT_EQ(active.message(), "Compte DEJA CONNECTE");
    EXPECT_STREQ(active.what(), "SessionActiveException: Compte DEJA CONNECTE");

    const LoginFailureException refused("Email ou mot de passe incorrect.", 401);
    EXPECT_EQ(refused.statusCode(), 401);
    EXPECT_STREQ(refused.what(), "LoginFailureException(401): Email ou mot de passe incorrect.");
    // The status is optional. Left out, it reads as an empty optional and prints as "null" in the
    // place where 401 stands above.
    const LoginFailureException noStatus("Connexion recue, mais le token est absent dans la reponse serveur.");
    EXPECT_FALSE(noStatus.statusCode().has_value());
    EXPECT_STREQ(noStatus.what(),
        "LoginFailureException(null): Connexion recue, mais le token est absent dans la reponse serveur.");

    // This kind has no status, so its prefix carries no brackets.
    const AuthNetworkException network("Serveur indisponible momentanement.");
    EXPECT_STREQ(network.what(), "AuthNetworkException: Serveur indisponible momentanement.");
}

} // namespace
