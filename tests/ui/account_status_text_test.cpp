#include "ui/account_status_text.h"

#include <gtest/gtest.h>

// Status codes never reach the screen: known ones in words, any other code
// word as "Compte local"; ordinary text unchanged.
TEST(AccountStatusText, CodesInWords)
{
    const std::pair<QString, QString> cases[] = {
        {"PROVISIONING_QUEUED", "Compte en attente d'envoi au serveur"},
        {" EMAIL_VERIFICATION_PENDING ", "E-mail a verifier"},
        {"local_unverified", "Compte local, e-mail a verifier"},
        {"CORE_LINKED", "Compte relie au serveur"},
        {"SOMETHING_NEW", "Compte local"},
        {"Compte actif", "Compte actif"},
    };
    for (const auto& [code, words] : cases)
        EXPECT_EQ(accountStatusText(code), words) << code.toStdString();
}
