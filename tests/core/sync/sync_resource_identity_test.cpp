/*
 * Checks how a resource word picks an ordered list of uuid keys, and how those keys then find a
 * record's business uuid or match it to a local row. The steps build on each other: the word is
 * folded first, the folded name selects the keys, and the keys are tried in order. Everything
 * works on plain values, so no queue or session is set up.
 */
#include "core/sync/sync_resource_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

// Known words fold onto the plural resources; any other word comes back trimmed and lower-cased.
TEST(SyncResourceIdentity, WordsFoldOntoTheResources)
{
    // The hyphen in the last word matters: it is not read as an underscore, and the word stays as
    // it is.
    const std::vector<std::pair<QString, QString>> cases = {
        {" POS ", "sales"},
        {" PRODUITS ", "products"},
        {"ai_message", "ai_messages"},
        {"caisse_mouvements", "caisse_movements"},
        {"depense_categorie", "depense_categories"},
        {"stock_mouvement", "stock_movements"},
        {"stocks", "stocks"},
        {"payments", "payments"},
        {" Expenses", "expenses"},
        {"depense-categories", "depense-categories"},
    };
    for (const auto& [word, resource] : cases)
        EXPECT_EQ(SyncResourceIdentity::normalizeResource(word), resource) << word.toStdString();
}

// Order is part of the result, since the search stops at the first key with a usable value. A
// resource without keys of its own, such as payments, gets the generic pair, and only there does
// plain `uuid` count.
TEST(SyncResourceIdentity, BusinessUuidKeysFollowTheFoldedResource)
{
    EXPECT_EQ(SyncResourceIdentity::businessUuidKeys("facture"), (Keys{"sale_uuid", "facture_uuid", "entity_uuid"}));
    EXPECT_EQ(SyncResourceIdentity::businessUuidKeys(" Produit"),
              (Keys{"produit_uuid", "product_uuid", "entity_uuid"}));
    EXPECT_EQ(SyncResourceIdentity::businessUuidKeys("cash_movements"),
              (Keys{"mouvement_uuid", "movement_uuid", "entity_uuid"}));
    EXPECT_EQ(SyncResourceIdentity::businessUuidKeys("payments"), (Keys{"entity_uuid", "uuid"}));
}

// A non-null value in the change hides the payload's, even when blank; the search then goes on with the next key.
TEST(SyncResourceIdentity, ExtractReadsTheChangeBeforeThePayloadKeyByKey)
{
    struct Case {
        const char* name;
        Json change;
        Json payload;
        std::optional<QString> expected;
    };
    // In the first case the blank sale_uuid of the change hides PAYLOAD-SALE, then facture_uuid is
    // missing from the change and F-1 comes from the payload. Found values are trimmed but keep
    // their letter case, as Change-F shows.
    const std::vector<Case> cases = {
        {"blank change value hides the payload's",
         {{"sale_uuid", "  "}},
         {{"sale_uuid", "PAYLOAD-SALE"}, {"facture_uuid", "F-1"}},
         QString("F-1")},
        {"next key looked up in the change first",
         {{"sale_uuid", ""}, {"facture_uuid", " Change-F "}},
         {{"facture_uuid", "payload-f"}},
         QString("Change-F")},
        {"null in the change falls back to the payload",
         {{"sale_uuid", nullptr}},
         {{"sale_uuid", "AbC-1"}},
         QString("AbC-1")},
        {"a number is turned into text", Json::object(), {{"entity_uuid", 42}}, QString("42")},
        {"nothing usable", {{"sale_uuid", " "}}, {{"uuid", "not-a-sales-key"}}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncResourceIdentity::extractBusinessUuid("sales", c.change, c.payload), c.expected) << c.name;
}

// Matching ignores letter case and blanks, by the row's entity_uuid column or a business uuid key of its payload.
TEST(SyncResourceIdentity, LocalPayloadMatchIgnoresCaseAndNeverMatchesBlank)
{
    const Json payload = {{"client_uuid", " ABC-1 "}, {"uuid", "other"}, {"entity_uuid", ""}};
    EXPECT_TRUE(SyncResourceIdentity::localPayloadMatchesBusinessUuid("abc-1", std::nullopt, payload, "clients"));
    // The payload is empty here, so only the row's column can give the match.
    EXPECT_TRUE(SyncResourceIdentity::localPayloadMatchesBusinessUuid("  Row-9", QString("ROW-9"), Json::object(),
                                                                      "clients"));
    // `uuid` is no business uuid key of clients.
    EXPECT_FALSE(SyncResourceIdentity::localPayloadMatchesBusinessUuid("other", QString(""), payload, "clients"));
    // The column and the payload's entity_uuid are both blank as well: comparing them plainly
    // would match any row that has no uuid yet.
    EXPECT_FALSE(SyncResourceIdentity::localPayloadMatchesBusinessUuid("", QString(""), payload, "clients"));
    EXPECT_FALSE(SyncResourceIdentity::localPayloadMatchesBusinessUuid("  ", std::nullopt, payload, "clients"));
}

} // namespace
