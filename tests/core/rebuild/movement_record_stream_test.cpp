#include "core/rebuild/movement_record_stream.h"

#include "core/rebuild/movement_row_resolution.h"
#include "core/utils/product_id_utils.h"
#include "models/record_readers.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using StreamRow = MovementRecordStream::MovementRow;
using Positions = CompactStockMovements::Positions;

constexpr const char* kStreamSavon = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kStreamRiz = "aaaaaaaa-0000-4000-8000-000000000002";

std::shared_ptr<const MovementRowResolution::Lookup> streamLookup()
{
    auto out = std::make_shared<MovementRowResolution::Lookup>();
    out->known = {{kStreamSavon, 1}, {kStreamRiz, 2}};
    return out;
}

// Rows the rules tell apart, resolved: copies of one uuid, one business event
// under two uuids, sales and their echoes, adjustments, and rows the stream
// leaves to the merge (an unknown product, a date that is not plain UTC, a
// fault). Their texts are kept in `texts`.
std::vector<StreamRow> recordedRows(TextArena& texts, int count)
{
    std::mt19937 random(7);
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::string> products = {kStreamSavon, kStreamRiz, "AAAAAAAA-0000-4000-8000-000000000002",
                                               "bbbbbbbb-0000-4000-8000-000000000009"};
    const std::vector<std::string> types = {"ENTREE", "SORTIE", "AJUSTEMENT", "VENTE"};
    std::vector<StreamRow> out;
    for (int i = 0; i < count; ++i) {
        StockMovementFact fact;
        fact.rowId = i + 1;
        const bool sale = pick(3) == 0;
        fact.movementUuid = (sale ? "pos:sale:v-" : "m-") + std::to_string(pick(count / 3));
        fact.quantity = pick(25) == 0 ? -1 : 1 + pick(3);
        fact.type = types[static_cast<std::size_t>(pick(4))];
        fact.stockAvant = pick(5);
        fact.stockApres = fact.stockAvant + (pick(2) == 0 ? fact.quantity : -fact.quantity);
        if (pick(2) == 0)
            fact.reference = "V-" + std::to_string(pick(40));
        if (sale)
            fact.motif = "Vente";
        fact.storedProduct = products[static_cast<std::size_t>(pick(static_cast<int>(products.size())))];
        const int minute = pick(50);
        fact.date = pick(30) == 0 ? Json("2026-03-01 10:15:30")
                                  : Json("2026-03-01T10:" + std::string(minute < 10 ? "0" : "")
                                         + std::to_string(minute) + ":00.000Z");
        out.push_back(StreamRow{PackedStockMovementFact::kept(fact, texts), {}});
    }
    MovementRowResolution::resolve(out.data(), out.size(), *streamLookup(),
                                   [&texts](std::string_view text) { return texts.keep(text); });
    return out;
}

} // namespace

// Records made as batches of rows are resolved, in whatever order the
// batches end, go at their rows' places in the reading order (every other
// place being a row of the other workspace, never read) and answer there as
// records made in that order: the rules keep the same rows and count the same
// stock.
TEST(MovementRecordStreamTest, RecordsMadeInAnyOrderAnswerAtTheirPlaces)
{
    TextArena texts;
    std::vector<StreamRow> rows = recordedRows(texts, 3000);
    // The reading order: place i takes the row read at order[i].
    std::vector<std::uint32_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));

    // Batches of 64 rows, handed over shuffled, through windows of 300 rows.
    auto stream = std::make_shared<MovementRecordStream>(300);
    stream->begin(rows.data(), 2 * rows.size());
    for (std::size_t place = 0; place < order.size(); ++place)
        stream->placed(rows[order[place]], static_cast<std::uint32_t>(2 * place));
    std::vector<std::size_t> batches;
    for (std::size_t first = 0; first < rows.size(); first += 64)
        batches.push_back(first);
    std::shuffle(batches.begin(), batches.end(), std::mt19937(3));
    for (const std::size_t first : batches)
        stream->resolved(rows.data() + first, std::min<std::size_t>(64, rows.size() - first));
    MovementRecords records = testsupport::awaitTask(stream->finished());
    ASSERT_NE(records.compact, nullptr);
    MovementRecordStream::indexByPlace(records, order);

    // Each row's record, at its place, and the same records made in order.
    std::vector<const StreamRow*> recorded;
    Positions streamed;
    for (std::size_t place = 0; place < rows.size(); ++place) {
        const StreamRow& row = rows[order[place]];
        const bool streamable = MovementRecordStream::streamable(row);
        EXPECT_EQ(records.recordOfRow[place], streamable ? 2 * place : MovementRecords::kNoRecord) << place;
        if (streamable) {
            recorded.push_back(&row);
            streamed.push_back(records.recordOfRow[place]);
        }
    }
    ASSERT_GT(recorded.size(), 2000u);
    ASSERT_LT(recorded.size(), rows.size());
    std::vector<std::string> candidates;
    for (const StreamRow* row : recorded)
        candidates.push_back(canonicalUuidOrEmpty(std::string(row->canonical)));
    CompactStockMovements inOrder(recorded.size());
    inOrder.appendAll(
        recorded.size(),
        [&](std::size_t i) {
            return MovementRecordStream::fieldsOf(recorded[i]->fact.view(), candidates[i], recorded[i]->plainUtcMillis);
        },
        [&](std::size_t i) { return validProductUuidText(candidates[i]) ? inOrder.productKey(candidates[i]) : 0; });
    Positions all = inOrder.allPositions();

    // The streamed answers as positions among the records made in order.
    std::vector<std::uint32_t> inOrderOf(records.compact->size(), MovementRecords::kNoRecord);
    for (std::size_t k = 0; k < streamed.size(); ++k)
        inOrderOf[streamed[k]] = static_cast<std::uint32_t>(k);
    const auto asInOrder = [&inOrderOf](const Positions& answer) {
        Positions out;
        for (const std::uint32_t record : answer)
            out.push_back(inOrderOf[record]);
        return out;
    };
    const Positions deduped = inOrder.dedupe(all);
    EXPECT_LT(deduped.size(), all.size());
    EXPECT_EQ(asInOrder(records.compact->dedupe(streamed)), deduped);
    EXPECT_EQ(asInOrder(records.compact->dedupe(Positions(streamed.rbegin(), streamed.rend()))),
              inOrder.dedupe(Positions(all.rbegin(), all.rend())));
    EXPECT_EQ(records.compact->totals(records.compact->dedupe(streamed)).stockByProductUuid,
              inOrder.totals(deduped).stockByProductUuid);
    for (std::size_t k = 0; k < streamed.size(); ++k)
        ASSERT_EQ(records.compact->keyText(records.compact->uuidKey(streamed[k])),
                  inOrder.keyText(inOrder.uuidKey(static_cast<std::uint32_t>(k))));
}

// Once abandoned (the read failed), no row handed over after goes in: the rows
// are about to go.
TEST(MovementRecordStreamTest, AbandonedStreamTakesNoMoreRows)
{
    TextArena texts;
    std::vector<StreamRow> rows = recordedRows(texts, 200);
    auto stream = std::make_shared<MovementRecordStream>(50);
    stream->begin(rows.data(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        stream->placed(rows[i], static_cast<std::uint32_t>(i));
    stream->resolved(rows.data(), 100);
    stream->abandon();
    stream->resolved(rows.data() + 100, 100);
    const MovementRecords records = testsupport::awaitTask(stream->finished());
    // The first rows may have gone in before the stream was abandoned.
    if (records.compact != nullptr) {
        for (std::size_t i = 100; i < rows.size(); ++i)
            EXPECT_EQ(records.recordOfRow[i], MovementRecords::kNoRecord) << "row " << i;
    }
}
