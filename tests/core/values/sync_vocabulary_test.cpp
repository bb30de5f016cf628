/*
 * Runs a table of record types through resourceForType and compares the resource names it returns.
 * Two types can share a resource, and an empty type gives an empty resource.
 */
#include "core/values/sync_vocabulary.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Each type files its records where the readers look for them.
TEST(SyncVocabulary, ResourceForTypeUsesTheOneTable)
{
    // Case and outer spaces are ignored, so " Cash_Movement " gives "caisse_movements". A name
    // that is already plural, such as "clients", gains no second "s".
    const std::vector<std::pair<QString, QString>> cases = {
        {"client", "clients"},
        {"caisse", "caisses"},
        {"sale", "sales"},
        {"product", "products"},
        {"stock_movement", "stock_movements"},
        {"depense", "depenses"},
        {"depense_category", "depense_categories"},
        {"caisse_movement", "caisse_movements"},
        {"cash_movement", "caisse_movements"},
        {" Cash_Movement ", "caisse_movements"},
        {"ai_conversation", "ai_conversations"},
        {"ai_message", "ai_messages"},
        {"clients", "clients"},
        {"fournisseur", "fournisseurs"},
        {"local", "locals"},
        {"", ""},
    };
    for (const auto& [type, resource] : cases)
        EXPECT_EQ(resourceForType(type), resource) << type.toStdString();
}

} // namespace
