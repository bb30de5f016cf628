/*
 * Checks how BusinessActionAck::fromResponse reads the "ack" part of a server answer and when it
 * refuses to treat an action as confirmed. Accepted answers are read back through the accessors;
 * refusals are compared by exception text, since that text tells a missing confirmation from an
 * invalid or mismatched one.
 */
#include "core/network/business_action_ack.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Wraps the ack in an otherwise successful envelope, so a refusal can only come from the ack. It
// takes any JSON value, which lets a test pass a plain string.
Json answerWith(Json ack)
{
    return Json{{"status", "success"}, {"data", Json::object()}, {"ack", std::move(ack)}};
}

// Turns the outcome into text: the exception's message, or "accepted" when nothing is thrown, so a
// wrongly accepted ack shows up as a readable mismatch.
std::string refusal(const Json& body, const QString& operation, qint64 expectedServerId)
{
    try {
        BusinessActionAck::fromResponse(body, operation, expectedServerId);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

// A server id given as text and a status in capitals are accepted.
TEST(BusinessActionAck, AcceptsTextServerIdAndCapitalStatus)
{
    const Json body = answerWith({{"operation", "depense.validate"}, {"status", "APPLIED"}, {"server_id", "15"},
        {"entity_type", "depense"}, {"entity_uuid", "  6f1c  "}, {"impact", {{"solde", "10.00"}}}});
    const BusinessActionAck ack = BusinessActionAck::fromResponse(body, "depense.validate", 15);
    EXPECT_EQ(ack.operation(), "depense.validate");
    EXPECT_EQ(ack.status(), "applied");
    EXPECT_EQ(ack.serverId(), 15);
    EXPECT_EQ(ack.entityType(), "depense");
    // The spaces around the uuid are kept, yet a uuid made only of blanks counts as absent, as the
    // second ack shows.
    EXPECT_EQ(ack.entityUuid(), QString("  6f1c  "));
    EXPECT_EQ(ack.impact()["solde"], "10.00");

    // With 0 as the expected id, the server's 9 is accepted without a match. Optional parts fall
    // back quietly: no entity type gives empty text, and an impact that is not an object gives an
    // empty one.
    const BusinessActionAck bare = BusinessActionAck::fromResponse(
        answerWith({{"operation", "facture.cancel"}, {"status", "applied"}, {"server_id", 9}, {"entity_uuid", " "},
            {"impact", "none"}}),
        "facture.cancel", 0);
    EXPECT_EQ(bare.serverId(), 9);
    EXPECT_EQ(bare.entityType(), "");
    EXPECT_FALSE(bare.entityUuid().has_value());
    EXPECT_TRUE(bare.impact().empty());
}

TEST(BusinessActionAck, RefusesWhatDoesNotConfirmTheAction)
{
    const Json good{{"operation", "depense.cancel"}, {"status", "applied"}, {"server_id", 15}};
    // Works on a copy of the good ack, so each case below differs from it in exactly one field.
    const auto with = [&good](const char* key, Json value) {
        Json ack = good;
        ack[key] = std::move(value);
        return answerWith(ack);
    };
    const std::string invalid = "Confirmation serveur invalide pour depense.cancel.";
    const std::string missing = "Le serveur na pas confirme laction metier.";

    // Id 15 is valid in itself but not the 16 asked for, hence a message of its own.
    EXPECT_EQ(refusal(answerWith(good), "depense.cancel", 16), "La confirmation serveur ne correspond pas a lelement traite.");
    EXPECT_EQ(refusal(with("operation", "Depense.cancel"), "depense.cancel", 15), invalid);
    EXPECT_EQ(refusal(with("status", "pending"), "depense.cancel", 15), invalid);
    // Expecting 0 rules out a mismatch, so this refusal and the next two are about the id itself.
    EXPECT_EQ(refusal(with("server_id", 0), "depense.cancel", 0), invalid);
    EXPECT_EQ(refusal(with("server_id", "abc"), "depense.cancel", 0), invalid);
    EXPECT_EQ(refusal(with("server_id", nullptr), "depense.cancel", 0), invalid);
    EXPECT_EQ(refusal(Json{{"status", "success"}}, "depense.cancel", 15), missing);
    EXPECT_EQ(refusal(answerWith("applied"), "depense.cancel", 15), missing);
    EXPECT_EQ(refusal(Json::array(), "depense.cancel", 15), missing);
}

} // namespace
