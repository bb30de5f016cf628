#include "core/stock/compact_stock_movements.h"

#include "core/utils/product_id_utils.h"
#include "support/counter_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kProducts = {"11111111-1111-4111-8111-111111111111",
                                            "22222222-2222-4222-8222-222222222222",
                                            "33333333-3333-4333-8333-333333333333"};
const std::vector<std::string> kSales = {"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"};

// Seeded movements that hit every rule: uuid copies in another letter case or
// with blanks, business copies without uuid, sale echoes within and outside
// the tolerance, adjustments (zero ones too), entries, missing dates, a
// resolved key that differs from the candidate, invalid product keys.
std::vector<StockMovement> randomMovements(std::uint32_t seed, int count)
{
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<StockMovement> out;
    for (int i = 0; i < count; ++i) {
        if (!out.empty() && pick(6) == 0) {
            // A copy of an earlier movement, sometimes changed a little.
            StockMovement copy = out[static_cast<std::size_t>(pick(static_cast<int>(out.size())))];
            copy.id = i + 1;
            switch (pick(4)) {
            case 0:
                if (copy.mouvementUuid)
                    copy.mouvementUuid = " " + std::string(*copy.mouvementUuid);
                break;
            case 1:
                copy.mouvementUuid.reset();
                break;
            case 2:
                copy.stockAvant += 1;
                break;
            default:
                copy.motif = "Vente POS offline";
            }
            out.push_back(copy);
            continue;
        }
        StockMovement m;
        m.id = i + 1;
        const std::string& product = kProducts[static_cast<std::size_t>(pick(3))];
        m.productKeyCandidate = pick(25) == 0 ? "not-a-uuid" : product;
        if (pick(10) != 0)
            m.productUuidResolved = pick(12) == 0 ? InternedText(kProducts[static_cast<std::size_t>(pick(3))]) : m.productKeyCandidate;
        static const std::vector<std::string> types = {"VENTE", "SORTIE", "ENTREE", "ajustement", "", "in"};
        m.type = types[static_cast<std::size_t>(pick(6))];
        m.quantite = pick(8) == 0 ? 0 : 1 + pick(3) + (pick(5) == 0 ? 0.5 : 0.0);
        m.stockAvant = pick(6) + std::vector<double>{0, 0, 4e-7, -4e-7, 2e-6}[static_cast<std::size_t>(pick(5))];
        m.stockApres = pick(6) + std::vector<double>{0, 0, 3e-7, -9e-7}[static_cast<std::size_t>(pick(4))];
        if (pick(5) != 0)
            m.dateMouvement = QDateTime(QDate(2024, 5, 1), QTime(10, 0).addSecs(pick(20) * 60), Qt::UTC);
        switch (pick(7)) {
        case 0:
            m.mouvementUuid = "pos:sale:" + kSales[static_cast<std::size_t>(pick(2))] + ":produit:" + product;
            break;
        case 1:
            m.mouvementUuid = (pick(2) == 0 ? "SRV-" : "srv-") + std::to_string(pick(30));
            break;
        case 2:
            m.mouvementUuid = "stock:entree:" + product + ":" + std::to_string(pick(5));
            break;
        case 3:
            m.reference = (pick(2) == 0 ? "LOCAL-" : "FAC-") + std::to_string(pick(4));
            break;
        case 4:
            m.motif = pick(2) == 0 ? "vente" : "Entree manuelle local:" + std::to_string(pick(3));
            break;
        case 5:
            m.mouvementUuid = "x-pos:facture:" + kSales[static_cast<std::size_t>(pick(2))];
            break;
        default:
            break;
        }
        out.push_back(m);
    }
    return out;
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// Seeded movements as the stock facade counts them: a valid product, the
// candidate being the resolved key.
std::vector<StockMovement> canonicalMovements(std::uint32_t seed, int count)
{
    std::vector<StockMovement> movements = randomMovements(seed, count);
    movements.erase(std::remove_if(movements.begin(), movements.end(),
                                   [](const StockMovement& m) { return !validProductUuidText(m.productKeyCandidate); }),
                    movements.end());
    for (StockMovement& m : movements)
        m.productUuidResolved = m.productKeyCandidate;
    return movements;
}

// The key of `product` in `compact`, worked out once, as the stock facade does.
std::uint32_t keyOnce(CompactStockMovements& compact, std::map<std::string, std::uint32_t>& keys,
                      const std::string& product)
{
    const auto [key, added] = keys.try_emplace(product, 0);
    if (added)
        key->second = compact.productKey(product);
    return key->second;
}

std::vector<std::int64_t> idsOf(const std::vector<StockMovement>& movements)
{
    std::vector<std::int64_t> ids;
    for (const StockMovement& m : movements)
        ids.push_back(m.id);
    return ids;
}

std::map<std::string, double> sorted(const StockResult& result)
{
    return {result.stockByProductUuid.begin(), result.stockByProductUuid.end()};
}

// The rules on compact records give the text-keyed rules' answers, order
// included, on many seeded sequences of every size up to a few thousand.
TEST(CompactStockMovements, SameAnswersAsTextKeysOnRandomSequences)
{
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        const int count = seed % 10 == 0 ? 3000 : static_cast<int>(seed * 7 % 90);
        const std::vector<StockMovement> movements = randomMovements(seed, count);
        ASSERT_EQ(idsOf(dedupeStockMovementsByBusinessKey(movements)), idsOf(_dedupeStockMovementsByTextKeys(movements)))
            << "seed " << seed;
        ASSERT_EQ(idsOf(collapseSequentialServerEchoes(movements)),
                  idsOf(_collapseSequentialServerEchoesByTextKeys(movements)))
            << "seed " << seed;
        ASSERT_EQ(sorted(computeStockResultFromMovements(movements)), sorted(_computeStockResultByTextKeys(movements)))
            << "seed " << seed;
    }
}

// Same on the generated counter store (sales with echoes, server and business
// copies), in one chunk of records, and in many worked out on the thread pool
// over more than one window; each movement kept comes back whole.
TEST(CompactStockMovements, SameAnswersAsTextKeysOnCounterData)
{
    for (const std::size_t count : {std::size_t{5000}, std::size_t{70000}}) {
        benchdata::CounterData data = benchdata::generateCounterData({count / 25, count, 7});
        for (std::size_t i = 0; i < data.mouvements.size(); ++i)
            data.mouvements[i].id = static_cast<std::int64_t>(i + 1);
        const std::vector<StockMovement> kept = dedupeStockMovementsByBusinessKey(data.mouvements);
        EXPECT_EQ(idsOf(kept), idsOf(_dedupeStockMovementsByTextKeys(data.mouvements))) << count;
        EXPECT_EQ(idsOf(collapseSequentialServerEchoes(data.mouvements)),
                  idsOf(_collapseSequentialServerEchoesByTextKeys(data.mouvements)))
            << count;
        EXPECT_EQ(sorted(computeStockResultFromMovements(data.mouvements)),
                  sorted(_computeStockResultByTextKeys(data.mouvements)))
            << count;
        for (const StockMovement& movement : kept)
            ASSERT_EQ(movement.toJson(), data.mouvements[static_cast<std::size_t>(movement.id - 1)].toJson()) << count;
    }
}

// The merge's one-pass form equals de-duplicating, sorting, then counting the
// sorted list again, as the merge did in three steps.
TEST(CompactStockMovements, DedupeSortAndTotalEqualsTheThreeSteps)
{
    const auto byId = [](const StockMovement& a, const StockMovement& b) { return a.id % 7 < b.id % 7; };
    for (std::uint32_t seed = 100; seed < 120; ++seed) {
        const std::vector<StockMovement> movements = randomMovements(seed, 200);
        std::vector<const StockMovement*> borrowed;
        for (const StockMovement& m : movements)
            borrowed.push_back(&m);
        std::vector<Produit> catalogue;
        Produit::Fields fields;
        fields.id = 1;
        fields.nom = "Savon";
        fields.produitUuid = kProducts[0];
        catalogue.emplace_back(fields);

        std::vector<StockMovement> steps = _dedupeStockMovementsByTextKeys(movements);
        std::stable_sort(steps.begin(), steps.end(), byId);
        const StockData expected = computeStockTotalsFromMovements(steps, catalogue);
        const StockData merged = dedupeSortAndTotal(borrowed, catalogue, byId);

        EXPECT_EQ(idsOf(merged.mouvements), idsOf(steps)) << "seed " << seed;
        ASSERT_EQ(merged.stocks.size(), expected.stocks.size()) << "seed " << seed;
        for (std::size_t i = 0; i < expected.stocks.size(); ++i) {
            EXPECT_EQ(merged.stocks[i].produit.produitUuid(), expected.stocks[i].produit.produitUuid());
            EXPECT_EQ(merged.stocks[i].quantite, expected.stocks[i].quantite) << "seed " << seed;
        }
        // The recount over the text keys agrees too (the totals de-duplicate the kept list again).
        const StockResult recount = _computeStockResultByTextKeys(_dedupeStockMovementsByTextKeys(steps));
        for (const StockItem& line : merged.stocks) {
            const auto found = recount.stockByProductUuid.find(line.produit.produitUuid());
            EXPECT_EQ(line.quantite, found == recount.stockByProductUuid.end() ? 0.0 : found->second);
        }
    }
}

// The forms that move the kept movements out of the caller's list give the
// very movements the copying forms give, whole and in the same order.
TEST(CompactStockMovements, MovingFormsGiveWhatTheCopyingFormsGive)
{
    const auto byId = [](const StockMovement& a, const StockMovement& b) { return a.id % 5 < b.id % 5; };
    const auto texts = [](const std::vector<StockMovement>& list) {
        std::vector<std::string> out;
        for (const StockMovement& m : list)
            out.push_back(m.toJson().dump());
        return out;
    };
    for (std::uint32_t seed = 200; seed < 215; ++seed) {
        const std::vector<StockMovement> movements = randomMovements(seed, 300);

        std::vector<StockMovement> owned = movements;
        EXPECT_EQ(texts(dedupeStockMovementsByBusinessKey(std::move(owned))),
                  texts(dedupeStockMovementsByBusinessKey(movements)))
            << "seed " << seed;

        std::vector<const StockMovement*> borrowed;
        for (const StockMovement& m : movements)
            borrowed.push_back(&m);
        std::vector<StockMovement> source = movements;
        std::vector<StockMovement*> taken;
        for (StockMovement& m : source)
            taken.push_back(&m);
        const StockData copied = dedupeSortAndTotal(borrowed, {}, byId);
        const StockData moved = dedupeSortAndTotal(taken, {}, byId);
        EXPECT_EQ(texts(moved.mouvements), texts(copied.mouvements)) << "seed " << seed;
        ASSERT_EQ(moved.stocks.size(), copied.stocks.size()) << "seed " << seed;
        for (std::size_t i = 0; i < copied.stocks.size(); ++i)
            EXPECT_EQ(moved.stocks[i].quantite, copied.stocks[i].quantite) << "seed " << seed;
    }
}

// Positions name the caller's list; a subset is de-duplicated on its own.
TEST(CompactStockMovements, SubsetsAreRulesOfTheirOwnMovements)
{
    const std::vector<StockMovement> movements = randomMovements(7, 400);
    const CompactStockMovements compact(movements);
    CompactStockMovements::Positions odd;
    std::vector<StockMovement> oddMovements;
    for (std::uint32_t i = 1; i < movements.size(); i += 2) {
        odd.push_back(i);
        oddMovements.push_back(movements[i]);
    }
    std::vector<StockMovement> kept;
    for (const std::uint32_t position : compact.dedupe(odd))
        kept.push_back(compact.movement(position));
    EXPECT_EQ(idsOf(kept), idsOf(_dedupeStockMovementsByTextKeys(oddMovements)));
    EXPECT_EQ(sorted(compact.totals(compact.dedupe(odd))), sorted(_computeStockResultByTextKeys(oddMovements)));
}

// The compact keys are made of parts (bucket, then the text after it); the
// text rules compare whole texts, where one form of key can spell another's
// text: a uuid reading "ref:…" against a reference, a uuid spelling the stock
// figures and motif, a uuid spelling a sale correlation. Each pair below
// collides or not exactly as the texts do.
TEST(CompactStockMovements, KeysMadeOfPartsMatchWhereTheTextsMatch)
{
    const std::string sale = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    const auto movement = [](std::int64_t id, std::string type, double stockAvant, double stockApres) {
        StockMovement m;
        m.id = id;
        m.productKeyCandidate = kProducts[0];
        m.productUuidResolved = kProducts[0];
        m.type = std::move(type);
        m.quantite = 2;
        m.stockAvant = stockAvant;
        m.stockApres = stockApres;
        m.dateMouvement = QDateTime(QDate(2024, 5, 1), QTime(10, static_cast<int>(id)), Qt::UTC);
        return m;
    };
    struct Case {
        const char* name;
        StockMovement first;
        StockMovement second;
        std::size_t kept;
    };
    std::vector<Case> cases;
    {
        Case c{"uuid spelling a reference", movement(1, "ENTREE", 0, 2), movement(2, "ENTREE", 5, 7), 1};
        c.first.mouvementUuid = "ref:fac-1";
        c.second.reference = "FAC-1";
        cases.push_back(c);
    }
    {
        Case c{"uuid spelling another reference", movement(1, "ENTREE", 0, 2), movement(2, "ENTREE", 5, 7), 2};
        c.first.mouvementUuid = "ref:fac-1";
        c.second.reference = "FAC-2";
        cases.push_back(c);
    }
    {
        Case c{"uuid spelling figures and motif", movement(1, "ENTREE", 9, 9), movement(2, "ENTREE", 1, 2), 1};
        c.first.mouvementUuid = "1.000000>2.000000|x";
        c.second.motif = "X";
        cases.push_back(c);
    }
    {
        Case c{"uuid spelling a sale correlation", movement(1, "VENTE", 10, 8), movement(2, "VENTE", 50, 48), 1};
        c.first.mouvementUuid = "pos:sale:" + sale;
        c.second.mouvementUuid = "sale:" + sale;
        c.second.motif = "vente";
        cases.push_back(c);
    }
    {
        Case c{"same texts, other quantity", movement(1, "ENTREE", 0, 2), movement(2, "ENTREE", 5, 7), 2};
        c.first.mouvementUuid = "ref:fac-1";
        c.second.reference = "FAC-1";
        c.second.quantite = 3;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const std::vector<StockMovement> movements = {c.first, c.second};
        const std::vector<StockMovement> text = _dedupeStockMovementsByTextKeys(movements);
        EXPECT_EQ(text.size(), c.kept) << c.name;
        EXPECT_EQ(idsOf(dedupeStockMovementsByBusinessKey(movements)), idsOf(text)) << c.name;
        EXPECT_EQ(sorted(computeStockResultFromMovements(movements)), sorted(_computeStockResultByTextKeys(movements)))
            << c.name;
    }
}

} // namespace

// Records appended under a product key worked out beforehand (as the stock
// facade appends its canonical movements) are those appended from the
// movements themselves: same de-duplication and totals.
TEST(CompactStockMovements, ProductKeysGivenBeforehandGiveTheSameRecords)
{
    for (std::uint32_t seed = 400; seed < 404; ++seed) {
        const std::vector<StockMovement> movements = canonicalMovements(seed, 2000);
        const CompactStockMovements read(movements);
        CompactStockMovements given(movements.size());
        std::map<std::string, std::uint32_t> keys;
        for (const StockMovement& m : movements)
            given.append(CompactStockMovements::fieldsOf(m), keyOnce(given, keys, m.productKeyCandidate));
        const CompactStockMovements::Positions kept = read.dedupe(read.allPositions());
        ASSERT_EQ(given.dedupe(given.allPositions()), kept) << "seed " << seed;
        ASSERT_EQ(sorted(given.totals(kept)), sorted(read.totals(kept))) << "seed " << seed;
    }
}

// Records prepared in bulk on the thread pool then interned in one pass (as
// the stock facade and the rebuild build them) are those appended one at a
// time: same de-duplication, collapse and totals, for lists that end inside
// a chunk, on a chunk's edge and across several (and across appendAll's
// windows), with texts that are not normalised already (upper case, blanks)
// and movements without uuid.
TEST(CompactStockMovements, PreparedInBulkGiveTheRecordsAppendedOneByOne)
{
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{700}, std::size_t{4096},
                                    std::size_t{9000}, std::size_t{150}, std::size_t{70000}}) {
        std::vector<StockMovement> movements =
            canonicalMovements(static_cast<std::uint32_t>(500 + count), static_cast<int>(count));
        for (std::size_t i = 0; i < movements.size(); ++i) {
            StockMovement& m = movements[i];
            if (i % 5 == 0 && m.reference)
                m.reference = " " + upperCase(std::string(*m.reference)) + "\t";
            if (i % 7 == 0 && m.motif)
                m.motif = upperCase(std::string(*m.motif));
        }
        CompactStockMovements oneByOne(movements.size());
        std::map<std::string, std::uint32_t> keys;
        for (const StockMovement& m : movements)
            oneByOne.append(CompactStockMovements::fieldsOf(m), keyOnce(oneByOne, keys, m.productKeyCandidate));
        CompactStockMovements bulk(movements.size());
        std::map<std::string, std::uint32_t> bulkKeys;
        const auto fieldsAt = [&movements](std::size_t i) { return CompactStockMovements::fieldsOf(movements[i]); };
        const auto productAt = [&](std::size_t i) { return keyOnce(bulk, bulkKeys, movements[i].productKeyCandidate); };
        bulk.appendAll(movements.size(), fieldsAt, productAt);
        ASSERT_EQ(bulk.size(), movements.size()) << "count " << count;
        const CompactStockMovements::Positions all = oneByOne.allPositions();
        const CompactStockMovements::Positions kept = oneByOne.dedupe(all);
        ASSERT_EQ(bulk.dedupe(all), kept) << "count " << count;
        ASSERT_EQ(bulk.collapse(all), oneByOne.collapse(all)) << "count " << count;
        ASSERT_EQ(sorted(bulk.totals(kept)), sorted(oneByOne.totals(kept))) << "count " << count;
        for (const std::uint32_t position : all)
            ASSERT_EQ(bulk.keyText(bulk.uuidKey(position)), oneByOne.keyText(oneByOne.uuidKey(position)));
    }
}

// Once appending has ended (the tables that find a key again are let go),
// the rules and the uuid texts answer as before; a movement appended after,
// by any form, is refused rather than given keys that equal other keys.
TEST(CompactStockMovements, RecordsAnswerAlikeOnceAppendingEnds)
{
    const std::vector<StockMovement> movements = canonicalMovements(610, 9000);
    CompactStockMovements records(movements.size());
    std::map<std::string, std::uint32_t> keys;
    records.appendAll(
        movements.size(), [&movements](std::size_t i) { return CompactStockMovements::fieldsOf(movements[i]); },
        [&](std::size_t i) { return keyOnce(records, keys, movements[i].productKeyCandidate); });
    const CompactStockMovements::Positions all = records.allPositions();
    const CompactStockMovements::Positions kept = records.dedupe(all);
    const CompactStockMovements::Positions collapsed = records.collapse(all);
    const auto totals = sorted(records.totals(kept));
    std::vector<std::string> uuids;
    for (const std::uint32_t position : all)
        uuids.emplace_back(records.keyText(records.uuidKey(position)));

    records.endAppending();
    EXPECT_EQ(records.dedupe(all), kept);
    EXPECT_EQ(records.collapse(all), collapsed);
    EXPECT_EQ(sorted(records.totals(kept)), totals);
    for (const std::uint32_t position : all)
        ASSERT_EQ(records.keyText(records.uuidKey(position)), uuids[position]);

    const CompactStockMovements::Fields fields = CompactStockMovements::fieldsOf(movements.front());
    const std::vector<std::function<void()>> appends = {
        [&] { records.append(movements.front()); },
        [&] { records.append(fields); },
        [&] { records.append(fields, 1); },
        [&] { records.productKey("aaaaaaaa-0000-4000-8000-000000000001"); },
        [&] { records.appendAll(1, [&fields](std::size_t) { return fields; }, [](std::size_t) { return 0u; }); },
        [&] {
            records.placeAll(1, [&fields](std::size_t) { return fields; }, [](std::size_t) { return 0u; },
                             CompactStockMovements::Positions{static_cast<std::uint32_t>(movements.size())});
        },
    };
    for (std::size_t form = 0; form < appends.size(); ++form)
        EXPECT_THROW(appends[form](), std::logic_error) << "form " << form;
    EXPECT_EQ(records.size(), movements.size());
}

// A sale line whose stock figure before is 0 pairs with an earlier one whose
// figure after is -0 (they compare equal), and with nothing when the figure
// is not a number.
TEST(CompactStockMovements, EchoSlotsOfSignedZeroAndNotANumber)
{
    const auto saleLine = [](std::int64_t id, double stockAvant, double stockApres) {
        StockMovement m;
        m.id = id;
        m.productKeyCandidate = kProducts[1];
        m.productUuidResolved = kProducts[1];
        m.type = "VENTE";
        m.quantite = 1;
        m.stockAvant = stockAvant;
        m.stockApres = stockApres;
        m.motif = "vente";
        m.mouvementUuid = "srv-" + std::to_string(id);
        m.dateMouvement = QDateTime(QDate(2024, 5, 1), QTime(10, static_cast<int>(id)), Qt::UTC);
        return m;
    };
    const std::vector<std::vector<StockMovement>> cases = {
        {saleLine(1, 1, -0.0), saleLine(2, 0.0, -1)},
        {saleLine(1, 1, 0.0), saleLine(2, -0.0, -1)},
        {saleLine(1, 1, std::nan("")), saleLine(2, std::nan(""), -1)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<StockMovement> expected = _collapseSequentialServerEchoesByTextKeys(cases[i]);
        EXPECT_EQ(idsOf(collapseSequentialServerEchoes(cases[i])), idsOf(expected)) << "case " << i;
        EXPECT_EQ(expected.size(), i < 2 ? 1u : 2u) << "case " << i;
    }
}
