#include "core/sync/sync_type_mapper.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

// Every writer's word reaches one of the singular sync types, or none.
TEST(SyncTypeMapper, WordsFoldOntoTheSyncTypes)
{
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {" PRODUITS ", "product"},
        {"facture", "sale"},
        {"cash_movement", "caisse_movement"},
        {"stocks", "stock_movement"},
        {"depense-categories", "depense_category"},
        {"Expense_Category", "depense_category"},
        {"paiements", "payment"},
        {"ai_messages", "ai_message"},
        // Through the trailing "s" rule, one "s" at a time.
        {"productss", "product"},
        {"caisse_mouvements", "caisse_movement"},
        {"clientsss ", "client"},
        {"pos", std::nullopt},
        {"stockmovement", std::nullopt},
        {"", std::nullopt},
        {"s", std::nullopt},
        {"sss", std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [word, type] : cases)
        EXPECT_EQ(normalizeSyncType(word), type) << word.toStdString();
}

} // namespace
