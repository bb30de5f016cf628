/*
 * Feeds hand-written server answers to SyncAckGuard and checks which of them count as an
 * acknowledgement of one sent item. explicitEntityAcksFromBody collects candidate records from the
 * sections of an answer; matchingExplicitAcksForItem keeps those that fit the item's type, UUID
 * and sync id and report success with a positive server id. Being a candidate is therefore not
 * enough. The tests share no fixture, so each one stands on the answer it builds.
 */
#include "core/sync/sync_ack_guard.h"

#include <gtest/gtest.h>

namespace {

const char* const kAckUuid = "6f1c2a9e-1111-4aaa-8bbb-000000000001";

// Builds an answer with one acknowledgement that lacks just a server id to be accepted. The given
// fields then replace or add keys: {"status", "failed"} overrides "synced", and {"sync_id",
// nullptr} leaves the key present with a null value.
Json itemsAck(Json fields)
{
    Json ack{{"sync_id", "S1"}, {"status", "synced"}, {"client_uuid", kAckUuid}};
    for (const auto& [key, value] : fields.items())
        ack[key] = value;
    return Json{{"items", Json::array({ack})}};
}

// Status words, server ids, sync ids and types decide whether an answer
// acknowledges a "client" item S1 / kAckUuid, and with which server id.
TEST(SyncAckGuard, AcknowledgesOnlyTheSentRecordWithAPositiveServerId)
{
    struct Case {
        const char* name;
        Json body;
        std::optional<qint64> serverId; // none: no acknowledgement
    };
    // Near-identical pairs mark the limits. A mapping whose status key is absent is refused, while
    // a blank status is accepted with server id 5. Under data a single object is read but a list
    // is not. Server ids are cut to whole numbers, 12.7 giving 12, and must be above zero.
    const Case cases[] = {
        {"plain", itemsAck({{"server_id", 12}}), 12},
        {"status in capitals with a space", itemsAck({{"server_id", 12}, {"status", "SYNCED "}}), 12},
        {"digits in a text", itemsAck({{"server_id", "12"}}), 12},
        {"decimal truncated", itemsAck({{"server_id", 12.7}}), 12},
        {"serverId spelling", itemsAck({{"serverId", 9}}), 9},
        {"zero", itemsAck({{"server_id", 0}}), std::nullopt},
        {"negative", itemsAck({{"server_id", -3}}), std::nullopt},
        {"letters", itemsAck({{"server_id", "abc"}}), std::nullopt},
        {"failure word", itemsAck({{"server_id", 12}, {"status", "failed"}}), std::nullopt},
        {"other sync id", itemsAck({{"server_id", 12}, {"sync_id", "S2"}}), std::nullopt},
        {"no sync id matches any", itemsAck({{"server_id", 12}, {"sync_id", nullptr}}), 12},
        {"other uuid", itemsAck({{"server_id", 12}, {"client_uuid", "other"}}), std::nullopt},
        {"uuid case and spaces", itemsAck({{"server_id", 12}, {"client_uuid", std::string(" ") + "6F1C2A9E-1111-4AAA-8BBB-000000000001 "}}), 12},
        {"other type", itemsAck({{"server_id", 12}, {"type", "products"}}), std::nullopt},
        {"plural type", itemsAck({{"server_id", 12}, {"type", "clients"}}), 12},
        {"mapping without status",
         Json{{"mappings", {{"clients", Json::array({{{"client_uuid", kAckUuid}, {"server_id", 5}}})}}}}, std::nullopt},
        {"mapping blank status",
         Json{{"mappings", {{"clients", Json::array({{{"client_uuid", kAckUuid}, {"server_id", 5}, {"status", ""}}})}}}}, 5},
        {"mapping ok", Json{{"mappings", Json::array({{{"client_uuid", kAckUuid}, {"server_id", 5}, {"status", "ok"}}})}}, 5},
        {"object under data", Json{{"data", {{"client_uuid", kAckUuid}, {"server_id", 7}, {"status", "created"}}}}, 7},
        {"list under data not searched",
         Json{{"data", Json::array({{{"client_uuid", kAckUuid}, {"server_id", 7}, {"status", "created"}}})}}, std::nullopt},
        {"object under item", Json{{"item", {{"entity_uuid", kAckUuid}, {"server_id", 8}, {"state", "applied"}}}}, 8},
        {"synced list", Json{{"synced", Json::array({{{"client_uuid", kAckUuid}, {"server_id", 4}, {"status", "done"}}})}}, 4},
        {"empty answer", Json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto acks = SyncAckGuard::matchingExplicitAcksForItem(c.body, "client", kAckUuid, "S1");
        if (!c.serverId) {
            EXPECT_TRUE(acks.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(acks.size(), 1u) << c.name;
        // An accepted answer is rewritten to one shape whatever its spelling: the UUID and sync id
        // as sent, even where the answer has an upper-case UUID or no sync id, the singular type,
        // and the status "acknowledged" in place of words such as "ok" or "done".
        EXPECT_EQ(acks[0], (Json{{"client_uuid", kAckUuid},
                                 {"entity_uuid", kAckUuid},
                                 {"server_id", *c.serverId},
                                 {"sync_id", "S1"},
                                 {"type", "client"},
                                 {"status", "acknowledged"}}))
            << c.name;
    }
}

TEST(SyncAckGuard, TypeWordsFoldOntoTheSyncTypes)
{
    EXPECT_EQ(SyncAckGuard::normalizeType(QStringLiteral(" Produits ")), "product");
    EXPECT_EQ(SyncAckGuard::normalizeType(QStringLiteral("cash_movements")), "caisse_movement");
    EXPECT_EQ(SyncAckGuard::normalizeType(QStringLiteral("pos")), "sale");
    // An unknown word is passed on in lower case instead of being dropped; a missing type gives an
    // empty text.
    EXPECT_EQ(SyncAckGuard::normalizeType(QStringLiteral("Unknown")), "unknown");
    EXPECT_EQ(SyncAckGuard::normalizeType(std::nullopt), "");

    // P1 matches the requested p1 because UUIDs compare without case, and S9 matches because the
    // answer names no sync id. The second call fails on the type alone.
    const Json body{{"items", Json::array({{{"type", "produits"}, {"produit_uuid", "P1"}, {"server_id", 3}, {"status", "ok"}}})}};
    EXPECT_EQ(SyncAckGuard::matchingExplicitAcksForItem(body, "product", "p1", "S9").size(), 1u);
    EXPECT_TRUE(SyncAckGuard::matchingExplicitAcksForItem(body, "client", "p1", "S9").empty());
}

// A movement acknowledged by its `movement_uuid` under `results`; empty keys read nothing.
TEST(SyncAckGuard, MovementAckUnderResultsAndEmptyKeys)
{
    const Json body{{"results", Json::array({{{"movement_uuid", "M1"}, {"server_id", 40}, {"status", "created"}}})}};
    EXPECT_EQ(SyncAckGuard::matchingExplicitAcksForItem(body, "stock_movement", "M1", "S3").size(), 1u);
    EXPECT_TRUE(SyncAckGuard::matchingExplicitAcksForItem(body, "stock_movement", "M1", " ").empty());
    EXPECT_TRUE(SyncAckGuard::matchingExplicitAcksForItem(body, "stock_movement", "", "S3").empty());
    EXPECT_TRUE(SyncAckGuard::matchingExplicitAcksForItem(body, "", "M1", "S3").empty());
}

// Every candidate is listed once (a later equal one replaces it in place), without the internal mark.
TEST(SyncAckGuard, CandidatesAreDeduplicatedAndLoseTheMappingMark)
{
    const Json body{{"mappings", {{"clients", {{"client_uuid", "C1"}, {"server_id", 5}}}}},
                    {"items", Json::array({{{"client_uuid", "C2"}, {"server_id", 6}, {"status", "first"}},
                                           {{"client_uuid", "C2"}, {"server_id", 6}, {"status", "second"}},
                                           {{"client_uuid", "C3"}}})}};
    const auto candidates = SyncAckGuard::explicitEntityAcksFromBody(body);
    // C1 and C2 remain: C3 has no server id, and the two C2 entries count as one. C1 takes its
    // type from the section name clients and, having no status, is listed as "mapped", which the
    // matching above would not accept.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], (Json{{"client_uuid", "C1"}, {"entity_uuid", "C1"}, {"server_id", 5}, {"type", "client"}, {"status", "mapped"}}));
    EXPECT_EQ(candidates[1].at("status"), "second");
    EXPECT_FALSE(candidates[1].contains("_mapping"));
}

} // namespace
