#include "core/rebuild/movement_row_resolution.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using MovementRow = MovementRowResolution::MovementRow;
using Fault = MovementRow::Fault;

constexpr const char* kKnownSavon = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kKnownHuile = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kAliasedHuile = "aaaaaaaa-0000-4000-8000-0000000000f2";

std::shared_ptr<const MovementRowResolution::Lookup> knownProducts()
{
    auto out = std::make_shared<MovementRowResolution::Lookup>();
    out->known = {{kKnownSavon, 1}, {kKnownHuile, 2}};
    out->aliases = {{kAliasedHuile, kKnownHuile}};
    return out;
}

// Rows of every kind the resolution tells apart: products in capitals, under
// an alias, unknown or naming the movement itself; plain UTC and other dates;
// the faults; a fact that cannot be read.
std::vector<MovementRow> rowsOfEveryKind(TextArena& texts, int count)
{
    const std::vector<std::string> products = {kKnownSavon, "AAAAAAAA-0000-4000-8000-000000000001", kAliasedHuile,
                                               "bbbbbbbb-0000-4000-8000-000000000009", "not a uuid", ""};
    std::vector<MovementRow> out;
    for (int i = 0; i < count; ++i) {
        StockMovementFact fact;
        fact.rowId = i + 1;
        fact.movementUuid = i % 17 == 3 ? "" : i % 19 == 4 ? "legacy-" + std::to_string(i) : "m-" + std::to_string(i);
        fact.quantity = i % 13 == 5 ? 0 : 2;
        fact.type = i % 13 == 5 && i % 2 == 0 ? "AJUSTEMENT" : "ENTREE";
        fact.storedProduct = i % 23 == 7 ? fact.movementUuid : products[i % products.size()];
        fact.date = i % 3 == 0 ? Json("2026-03-0" + std::to_string(1 + i % 9) + "T10:15:30.250Z")
            : i % 3 == 1       ? Json("2026-03-01 10:15:30")
                               : Json(nullptr);
        out.push_back(MovementRow{PackedStockMovementFact::kept(fact, texts), {}});
    }
    out[count / 2].fact.fields = texts.keep("\x01not packed");
    return out;
}

auto resolvedFields(const MovementRow& row)
{
    return std::tuple(std::string(row.canonical), row.product, row.namesItself, row.plainUtcDate, row.plainUtcMillis,
                      row.fault);
}

} // namespace

// Batches read before the products are known wait for them, those read after
// start at once; together they resolve every row as one pass over all does.
TEST(MovementRowResolutionTest, BatchesReadBeforeAndAfterTheStartResolveAsOnePass)
{
    TextArena texts;
    std::vector<MovementRow> whole = rowsOfEveryKind(texts, 300);
    std::vector<MovementRow> batched = whole;
    TextArena kept;
    MovementRowResolution::resolve(whole.data(), whole.size(), *knownProducts(),
                                   [&kept](std::string_view text) { return kept.keep(text); });

    MovementRowResolution resolving;
    resolving.read(batched.data(), 100);
    resolving.read(batched.data() + 100, 100);
    resolving.start(knownProducts());
    resolving.read(batched.data() + 200, 100);
    const TextArena batchKept = testsupport::awaitTask(resolving.finished());

    for (std::size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(resolvedFields(batched[i]), resolvedFields(whole[i]));
    }
    // The cases the rows were made for, as resolved.
    EXPECT_EQ(batched[1].canonical, kKnownSavon); // in capitals
    EXPECT_EQ(batched[1].product, 1u);
    EXPECT_EQ(batched[2].canonical, kKnownHuile); // under an alias
    EXPECT_EQ(batched[2].product, 2u);
    EXPECT_EQ(batched[3].fault, Fault::MissingUuid);
    EXPECT_EQ(batched[9].canonical, ""); // an unknown product
    EXPECT_EQ(batched[9].product, 0u);
    EXPECT_EQ(batched[5].fault, Fault::InvalidQuantity);
    EXPECT_EQ(batched[18].fault, Fault::None); // a zero adjustment is a count
    EXPECT_EQ(batched[150].fault, Fault::Unjudged);
    EXPECT_TRUE(batched[0].plainUtcDate);
    EXPECT_FALSE(batched[1].plainUtcDate);
}

// Once abandoned (the read failed), no batch starts: the rows, about to go,
// are left as they were read.
TEST(MovementRowResolutionTest, AbandonedBatchesNeverStart)
{
    TextArena texts;
    std::vector<MovementRow> read = rowsOfEveryKind(texts, 50);
    MovementRowResolution resolving;
    resolving.read(read.data(), read.size());
    resolving.abandon();
    resolving.start(knownProducts());
    resolving.read(read.data(), read.size());
    resolving.abandon();
    for (const MovementRow& row : read) {
        EXPECT_TRUE(row.canonical.empty());
        EXPECT_EQ(row.fault, Fault::None);
        EXPECT_FALSE(row.plainUtcDate);
    }
}
