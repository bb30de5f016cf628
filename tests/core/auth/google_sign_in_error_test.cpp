/*
 * Feeds stored exceptions one by one to humanGoogleSignInError and compares the French sentence
 * that comes back. Rows pair a std::exception_ptr with either an exact sentence or an empty
 * string, which switches to a looser check on the package name and SHA-1. No state is shared
 * between rows, so their order in the table does not matter.
 */
#include "core/auth/google_sign_in_error.h"

#include "core/auth/google_windows_auth_exception.h"
#include "core/network/auth_network_exception.h"
#include "core/network/session_active_exception.h"
#include "core/platform/platform_failure.h"

#include <gtest/gtest.h>

namespace {

// First matching row wins; platform failures that match none of their rows
// go on to the text rows.
TEST(HumanGoogleSignInError, EachFailureGetsItsSentence)
{
    // Expected for an already active session, an unavailable server and a thrown int, whose own
    // texts must not reach the user.
    const QString fallback = "Connexion Google impossible pour le moment. Reessayez ou utilisez votre adresse e-mail.";
    struct Case {
        // A std::exception_ptr can hold unrelated types side by side, including the plain int 42,
        // which no handler for std::exception would catch.
        std::exception_ptr error;
        QString expected; // empty: only checks that the sentence names the package
    };
    // A platform failure may be recognised by its code or by its message: "NETWORK_ERROR" as a
    // code and "Network unreachable" as the message of "sign_in_failed" lead to the same sentence.
    // Mixed-case texts such as "Id Token Null" must be recognised too.
    const Case cases[] = {
        {std::make_exception_ptr(PlatformFailure("NETWORK_ERROR")),
            "Connexion Google impossible : verifiez votre acces internet puis reessayez."},
        {std::make_exception_ptr(PlatformFailure("sign_in_failed", "Network unreachable")),
            "Connexion Google impossible : verifiez votre acces internet puis reessayez."},
        {std::make_exception_ptr(PlatformFailure("10")), ""},
        {std::make_exception_ptr(PlatformFailure("x", "DEVELOPER_ERROR")), ""},
        {std::make_exception_ptr(PlatformFailure("12500")), ""},
        {std::make_exception_ptr(PlatformFailure("sign_in_canceled")), "Connexion Google annulee."},
        {std::make_exception_ptr(PlatformFailure("other", "Id Token Null")),
            "Google na pas fourni de jeton ID. Verifiez que GOOGLE_WEB_CLIENT_ID est un client OAuth de type "
            "Application Web et quil est aussi accepte par le backend."},
        {std::make_exception_ptr(std::runtime_error("missing GOOGLE_WEB_CLIENT_ID")),
            "GOOGLE_WEB_CLIENT_ID est absent ou invalide. Recompilez avec le client OAuth Web accepte par le backend."},
        {std::make_exception_ptr(GoogleWindowsAuthException::of(GoogleWindowsAuthException::kTimeout)),
            "La connexion Google Windows a expire. Recommencez."},
        {std::make_exception_ptr(std::runtime_error("Operation Unsupported here")),
            "La connexion Google Windows doit souvrir dans le navigateur securise Tiravend."},
        {std::make_exception_ptr(SessionActiveException("Session deja active")), fallback},
        {std::make_exception_ptr(AuthNetworkException("Serveur indisponible")), fallback},
        {std::make_exception_ptr(42), fallback},
    };
    for (const Case& c : cases) {
        const QString sentence = humanGoogleSignInError(c.error);
        if (c.expected.isEmpty())
            EXPECT_TRUE(sentence.contains("com.valdrino.tiravend") && sentence.contains("SHA-1")) << sentence.toStdString();
        else
            EXPECT_EQ(sentence, c.expected);
    }
}

} // namespace
