/*
 * Turns a list of stock movements into a cleaned list and stock totals per product. De-duplication
 * keeps the best-scored copy per trimmed uuid, then per business key, then folds sale-like
 * movements that echo an earlier one. The rules exist here over text keys, in functions that work
 * on pointers to borrowed movements and copy the survivors at the end; the public entry points run
 * them over CompactStockMovements records instead. Both draw on the key, score and impact helpers
 * in the middle, so a change there reaches both. Totals depend on list order, because an
 * adjustment replaces the running stock rather than adding to it.
 */
#include "core/stock/stock_calculator_service.h"

#include "core/stock/compact_stock_movements.h"
#include "core/stock/sorted_places.h"

#include "core/utils/huge_page_allocator.h"
#include "core/utils/in_chunks.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/text_hash.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace {

// Serves both as the largest stock gap an echo may have and as the slot width of toleranceSlot.
// The two must stay equal: looking in one slot either side covers a gap of one width and no more.
constexpr double kEchoTolerance = 1e-6;

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr cuts the prefix length down to what the text holds, so a shorter text compares
    // unequal instead of being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool isHexOrHyphen(char c)
{
    // Capitals do not count, so the text must be lower-cased before it is searched.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
}

bool isWordOrHyphen(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-';
}

// Counts the characters from `from` on that satisfy `pred`, stopping at the first that does not.
// Gives 0 when `from` is at or past the end, so callers may pass the place just after a prefix
// unchecked.
template <typename Pred>
std::size_t runLength(std::string_view text, std::size_t from, Pred pred)
{
    std::size_t end = from;
    while (end < text.size() && pred(text[end]))
        ++end;
    return end - from;
}

// First match of "<prefix>([0-9a-f\-]{24,})" anywhere in `text`: the group, or none.
std::optional<std::string> findUuidAfter(std::string_view text, std::string_view prefix)
{
    // A prefix followed by too short a run does not end the search: it goes on one character
    // later, so a valid uuid further along is still found.
    for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
        const std::size_t start = at + prefix.size();
        // The run is greedy and counts hyphens, so a usual 36-character uuid passes the minimum of
        // 24 and is returned whole.
        const std::size_t length = runLength(text, start, isHexOrHyphen);
        if (length >= 24)
            return std::string(text.substr(start, length));
    }
    return std::nullopt;
}

// First match of "pos:(sale|facture):([0-9a-f\-]{24,})": the uuid group, or none.
std::optional<std::string> findPosSaleOrInvoice(std::string_view text)
{
    for (std::size_t at = text.find("pos:"); at != std::string_view::npos; at = text.find("pos:", at + 1)) {
        const std::string_view rest = text.substr(at + 4);
        std::size_t start = 0;
        // The offsets skip "pos:" (4) and then "sale:" (5) or "facture:" (8): with "pos:sale:" at
        // 0 the uuid is read from 9, with "pos:facture:" from 12.
        if (startsWith(rest, "sale:"))
            start = at + 4 + 5;
        else if (startsWith(rest, "facture:"))
            start = at + 4 + 8;
        else
            continue;
        const std::size_t length = runLength(text, start, isHexOrHyphen);
        if (length >= 24)
            return std::string(text.substr(start, length));
    }
    return std::nullopt;
}

// First match of "local[-:]?([a-z0-9\-]+)": the group, or none. When the
// separator cannot be followed by a group, the separator-less reading is tried,
// as a backtracking matcher does.
std::optional<std::string> findLocalCorrelation(std::string_view text)
{
    for (std::size_t at = text.find("local"); at != std::string_view::npos; at = text.find("local", at + 1)) {
        const std::size_t next = at + 5;
        // "local-ab1" gives "ab1". "local-" at the end of the text has nothing after its
        // separator, so the reading below takes the hyphen itself as the group and gives "-".
        // "local:" gives nothing there, and the search goes on.
        if (next < text.size() && (text[next] == '-' || text[next] == ':')) {
            const std::size_t length = runLength(text, next + 1, isWordOrHyphen);
            if (length > 0)
                return std::string(text.substr(next + 1, length));
        }
        const std::size_t length = runLength(text, next, isWordOrHyphen);
        if (length > 0)
            return std::string(text.substr(next, length));
    }
    return std::nullopt;
}

// The product key: the resolved uuid when present, else the candidate.
std::string productKeyOf(const StockMovement& movement)
{
    return movement.productUuidResolved ? keyNorm(std::string_view(*movement.productUuidResolved))
                                        : keyNorm(std::string_view(movement.productKeyCandidate));
}

// A resolved uuid that is present but not valid gives "": the candidate is not tried in its place.
// Callers read "" as a movement that has no key to compare.
std::string validProductKeyOf(const StockMovement& movement)
{
    std::string key = productKeyOf(movement);
    return validateProductUuid(key) ? key : std::string();
}

// The fixed six-decimal text of `value` appended to `out`; nothing when it cannot be written.
void appendFixedSix(std::string& out, double value)
{
    // The longest finite double has 309 digits before the point; with a sign, the point and six
    // decimals that makes 317 characters, so the buffer holds any value.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr);
}

std::string fixedSix(double value)
{
    std::string out;
    appendFixedSix(out, value);
    return out;
}

qint64 localEpochMillis()
{
    // Worked out at the first call and kept for the life of the process. It is midnight in local
    // time, not UTC: where local time was one hour ahead of UTC that day, it is -3600000.
    static const qint64 epoch = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    return epoch;
}

// What the echo collapse needs of one movement, worked out once.
struct EchoEntry {
    // Borrowed: the movement must outlive the entry, which reads its stocks and score later.
    const StockMovement* movement = nullptr;
    // Sale-like with a non-empty loose key: the only movements that can pair.
    bool pairable = false;
    // The bucket, then "|" and the correlation or stable uuid key when there is one. Empty for a
    // movement that cannot pair.
    std::string looseKey;
    // Length of "product|type|quantity" at the start of looseKey.
    std::size_t bucketLength = 0;
    // Set when the normalised uuid starts with "pos:sale:"; distinctLocalSales needs it on both
    // sides.
    bool localSaleUuid = false;
    std::string correlation;
    // Filled at the first call of qualityScore, so an entry that never meets a match is never
    // scored. It moves along with the entry.
    mutable std::optional<int> score;

    int qualityScore() const
    {
        if (!score)
            score = stockMovementQualityScore(*movement);
        return *score;
    }
    // A view into looseKey: it must not be kept once the entry is moved or overwritten.
    std::string_view bucket() const { return std::string_view(looseKey).substr(0, bucketLength); }
};

// "product|impact|quantity", the first three parts of a loose echo key; "" without a valid product key.
std::string echoBucketOf(const StockMovement& movement)
{
    // Stays empty when the product key is empty, because appendEchoBucket then writes nothing. A
    // quantity of 2 going out gives "<product>|SORTIE|2.000000".
    std::string bucket;
    appendEchoBucket(bucket, validProductKeyOf(movement), normalizeStockMovementImpactType(movement.type),
                     movement.quantite);
    return bucket;
}

EchoEntry echoEntryOf(const StockMovement& movement)
{
    EchoEntry entry;
    entry.movement = &movement;
    // Tested first, so a movement that is not sale-like costs no key and leaves with pairable
    // false.
    if (!_isSaleLikeStockMovement(movement))
        return entry;
    std::string bucket = echoBucketOf(movement);
    if (bucket.empty())
        return entry;
    entry.pairable = true;
    entry.correlation = _extractSaleCorrelationFromMovement(movement);
    // The stable uuid only stands in within the loose key: entry.correlation stays empty, and that
    // is the value distinctLocalSales compares.
    const std::string tail = entry.correlation.empty() ? _stockMovementStableUuidKey(movement) : entry.correlation;
    // Must be read before `bucket` is moved into the loose key below, after which its size can no
    // longer be relied on.
    entry.bucketLength = bucket.size();
    entry.looseKey = tail.empty() ? std::move(bucket) : std::move(bucket) + '|' + tail;
    entry.localSaleUuid = startsWith(keyNorm(movement.mouvementUuid), "pos:sale:");
    return entry;
}

bool looksLikeEcho(const EchoEntry& previous, const EchoEntry& current)
{
    if (!previous.pairable || !current.pairable)
        return false;
    if (previous.looseKey == current.looseKey)
        return true;
    return previous.bucket() == current.bucket()
        && std::abs(previous.movement->stockApres - current.movement->stockAvant) < kEchoTolerance;
}

// Vetoes pairs that only look chained. Two separate sales of 2 units, 10 to 8 and then 8 to 6,
// share a bucket and touch at 8, but their different correlations keep both.
bool distinctLocalSales(const EchoEntry& previous, const EchoEntry& current)
{
    return previous.localSaleUuid && current.localSaleUuid && previous.correlation != current.correlation;
}

bool pairsWith(const EchoEntry& previous, const EchoEntry& current)
{
    return looksLikeEcho(previous, current) && !distinctLocalSales(previous, current);
}

using Positions = SortedPlaces;

// Indexes of the collapse result inside one (product, type, quantity) bucket.
struct BucketIndex {
    // Lists hold places in EchoCollapser's result, not movements, so an entry replaced at the same
    // place must be taken out of its old lists first.
    std::unordered_map<std::string, Positions> byLooseKey;
    // floor(stockApres / 1e-6) -> positions; a current movement looks in the
    // slot of its stockAvant and both neighbours, then checks the real distance.
    std::unordered_map<double, Positions> byStockApres;
};

double toleranceSlot(double value)
{
    return std::floor(value / kEchoTolerance);
}

// Builds the result one movement at a time and keeps an index of the pairable ones by bucket. An
// object serves for one collapse: the result is moved out at the end while the index stays filled.
class EchoCollapser {
public:
    // `sorted` must be in ascending date order, since each movement is compared only with those
    // already in the result. A match keeps the place of the earlier movement whichever of the two
    // survives, so the output has no gaps.
    std::vector<EchoEntry> collapse(std::vector<EchoEntry> sorted)
    {
        m_result.reserve(sorted.size());
        for (EchoEntry& current : sorted) {
            if (!current.pairable) {
                // Not indexed, so no later movement can match it.
                m_result.push_back(std::move(current));
                continue;
            }
            const std::optional<std::size_t> match = latestMatch(current);
            if (!match) {
                m_result.push_back(std::move(current));
                // After push_back, because index reads the entry's keys from the result.
                index(m_result.size() - 1);
                continue;
            }
            // On equal scores the later movement wins.
            if (current.qualityScore() >= m_result[*match].qualityScore()) {
                // unindex finds the lists through the keys of the entry still at that place, so it
                // has to come before the overwrite. The new entry may have another loose key or
                // stockApres, hence the fresh index call. When the newcomer scores lower it is
                // dropped, and later movements go on being compared with the survivor.
                unindex(*match);
                m_result[*match] = std::move(current);
                index(*match);
            }
        }
        // A member is not moved by a plain return, so without std::move the whole list would be
        // copied.
        return std::move(m_result);
    }

private:
    std::optional<std::size_t> latestMatch(const EchoEntry& current)
    {
        // The map's hash and comparison accept a view, so looking a bucket up builds no string.
        const auto bucketFound = m_buckets.find(current.bucket());
        if (bucketFound == m_buckets.end())
            return std::nullopt;
        BucketIndex& bucket = bucketFound->second;
        // Holds four lists at most, which is what can be added below: one for the loose key and
        // three for the slots.
        PlaceLists lists;
        if (const auto found = bucket.byLooseKey.find(current.looseKey); found != bucket.byLooseKey.end())
            lists.add(&found->second);
        const double slot = toleranceSlot(current.movement->stockAvant);
        // A NaN stockAvant gives a NaN slot, which equals no key, so only the loose key can match.
        // For very large stocks the three slots may be the same number and add one list several
        // times; latestPlaceWhere still tries each place once.
        for (const double near : {slot - 1, slot, slot + 1}) {
            if (const auto found = bucket.byStockApres.find(near); found != bucket.byStockApres.end())
                lists.add(&found->second);
        }
        // The lists only narrow the search: pairsWith still decides on the real gap and applies
        // the veto for distinct sales. The latest place that passes wins, even when an earlier one
        // would pass too.
        return latestPlaceWhere(lists, [&](std::size_t place) { return pairsWith(m_result[place], current); });
    }

    void index(std::size_t position)
    {
        const EchoEntry& entry = m_result[position];
        if (!entry.pairable)
            return;
        auto found = m_buckets.find(entry.bucket());
        // The key is copied into a string of its own, as bucket() is a view into an entry that may
        // be replaced later.
        if (found == m_buckets.end())
            found = m_buckets.emplace(std::string(entry.bucket()), BucketIndex()).first;
        BucketIndex& bucket = found->second;
        insertSortedPlace(bucket.byLooseKey[entry.looseKey], position);
        // A NaN slot never equals itself, so unindex could not find it again and each access would
        // add another entry. Both functions must keep this same test.
        if (std::isfinite(entry.movement->stockApres))
            insertSortedPlace(bucket.byStockApres[toleranceSlot(entry.movement->stockApres)], position);
    }

    void unindex(std::size_t position)
    {
        const EchoEntry& entry = m_result[position];
        if (!entry.pairable)
            return;
        // The find is not checked against end(): the place must have been indexed with the entry
        // it still holds.
        BucketIndex& bucket = m_buckets.find(entry.bucket())->second;
        // A list that becomes empty stays in the map; latestPlaceWhere passes over lists without
        // places.
        eraseSortedPlace(bucket.byLooseKey[entry.looseKey], position);
        if (std::isfinite(entry.movement->stockApres))
            eraseSortedPlace(bucket.byStockApres[toleranceSlot(entry.movement->stockApres)], position);
    }

    // Entries are replaced in place, never removed or reordered, which keeps the indexed places
    // valid.
    std::vector<EchoEntry> m_result;
    std::unordered_map<std::string, BucketIndex, TextHash, std::equal_to<>> m_buckets;
};

// The collapse over borrowed movements; the caller copies the survivors once.
std::vector<const StockMovement*> collapsePointers(const std::vector<const StockMovement*>& movements)
{
    // The date is worked out once per movement instead of at each comparison of the sort.
    std::vector<std::pair<qint64, std::size_t>> order;
    order.reserve(movements.size());
    for (std::size_t i = 0; i < movements.size(); ++i)
        order.emplace_back(_stockMovementSortMillis(*movements[i]), i);
    // Compares the dates alone and is stable, so movements of the same instant keep their input
    // order; that order decides which of them counts as the previous one.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });

    std::vector<EchoEntry> sorted;
    sorted.reserve(movements.size());
    for (const auto& [millis, index] : order)
        sorted.push_back(echoEntryOf(*movements[index]));

    std::vector<const StockMovement*> out;
    out.reserve(sorted.size());
    // collapse returns its list by value, so the loop still owns it after the temporary collapser
    // is gone.
    for (const EchoEntry& entry : EchoCollapser().collapse(std::move(sorted)))
        out.push_back(entry.movement);
    return out;
}

std::vector<StockMovement> copied(const std::vector<const StockMovement*>& movements)
{
    std::vector<StockMovement> out;
    out.reserve(movements.size());
    for (const StockMovement* movement : movements)
        out.push_back(*movement);
    return out;
}

// An insertion-ordered "first wins unless strictly better" map of movements.
class BestCopyMap {
public:
    void offer(std::string key, const StockMovement* movement)
    {
        // The size passed is the place a new key will take in the lists. It is ignored when the
        // key is already known, and `found` then gives the place of the first copy.
        const auto [found, inserted] = m_places.try_emplace(std::move(key), m_values.size());
        if (inserted) {
            m_values.push_back(movement);
            m_scores.push_back(std::nullopt);
            return;
        }
        const std::size_t slot = found->second;
        // The first copy is scored only when a second one turns up, so a key met once costs no
        // scoring.
        if (!m_scores[slot])
            m_scores[slot] = stockMovementQualityScore(*m_values[slot]);
        const int score = stockMovementQualityScore(*movement);
        // On equal scores the earlier copy stays, the opposite of the echo collapse. With scores
        // 90, 90 and 125 the second is dropped and the third takes over the first one's place.
        if (score > *m_scores[slot]) {
            m_values[slot] = movement;
            m_scores[slot] = score;
        }
    }
    const std::vector<const StockMovement*>& values() const { return m_values; }
    void reserve(std::size_t size)
    {
        m_places.reserve(size);
        m_values.reserve(size);
        m_scores.reserve(size);
    }

private:
    // Key to index into m_values and m_scores, which run in parallel and must grow together.
    std::unordered_map<std::string, std::size_t> m_places;
    std::vector<const StockMovement*> m_values;
    std::vector<std::optional<int>> m_scores;
};

std::vector<const StockMovement*> dedupePointers(const std::vector<const StockMovement*>& movements)
{
    BestCopyMap byUuid;
    byUuid.reserve(movements.size());
    std::vector<const StockMovement*> withoutUuid;
    for (const StockMovement* movement : movements) {
        // A uuid that is blank once trimmed counts as absent. Such movements skip the first pass
        // rather than being merged under one empty key.
        std::string key = movement->mouvementUuid ? keyTrim(*movement->mouvementUuid) : std::string();
        if (key.empty())
            withoutUuid.push_back(movement);
        else
            byUuid.offer(std::move(key), movement);
    }

    BestCopyMap byBusinessKey;
    byBusinessKey.reserve(byUuid.values().size() + withoutUuid.size());
    // Movements without a business key go straight here and are not merged with one another. They
    // end up ahead of the business key winners until the collapse sorts by date.
    std::vector<const StockMovement*> result;
    const auto feed = [&](const StockMovement* movement) {
        std::string key = stockMovementBusinessKey(*movement);
        if (key.empty())
            result.push_back(movement);
        else
            byBusinessKey.offer(std::move(key), movement);
    };
    // Survivors of the uuid pass are fed before the movements without uuid, so on equal scores
    // under one business key a movement with a uuid wins.
    for (const StockMovement* movement : byUuid.values())
        feed(movement);
    for (const StockMovement* movement : withoutUuid)
        feed(movement);
    result.insert(result.end(), byBusinessKey.values().begin(), byBusinessKey.values().end());
    // One movement has nothing to echo, so the keys and the sort are skipped.
    if (result.size() < 2)
        return result;
    return collapsePointers(result);
}

std::vector<const StockMovement*> dedupePointers(const std::vector<StockMovement>& movements)
{
    // Points into the caller's vector: the result is valid only while that vector lives and is not
    // resized.
    std::vector<const StockMovement*> pointers;
    pointers.reserve(movements.size());
    for (const StockMovement& movement : movements)
        pointers.push_back(&movement);
    return dedupePointers(pointers);
}

StockResult resultOfDeduped(const std::vector<const StockMovement*>& deduped)
{
    StockResult result;
    std::unordered_set<std::string> counted;
    for (const StockMovement* movement : deduped) {
        // Totals go by the candidate alone, whereas the de-duplication keys prefer the resolved
        // uuid. A movement whose candidate is not a valid uuid adds nothing.
        const std::string product = keyNorm(std::string_view(movement->productKeyCandidate));
        if (!validateProductUuid(product))
            continue;
        const std::string uuid = movement->mouvementUuid ? keyTrim(*movement->mouvementUuid) : std::string();
        if (!uuid.empty() && counted.contains(uuid))
            continue;
        const std::string impact = normalizeStockMovementImpactType(movement->type);
        // A product met for the first time starts from 0 here.
        double& stock = result.stockByProductUuid[product];
        // Order matters: an entry of 10, an exit of 3, an adjustment with stockApres 5 and an exit
        // of 1 give 10, 7, 5 and then 4. With the adjustment last the total would be 5.
        if (impact == "ENTREE")
            stock += movement->quantite;
        else if (impact == "AJUSTEMENT")
            stock = movement->stockApres;
        else
            stock -= movement->quantite;
        // Marked only once counted, so a movement skipped for its product does not block a later
        // one with the same uuid.
        if (!uuid.empty())
            counted.insert(uuid);
    }
    return result;
}

// The products (given ones first, then those the kept movements carry) with
// their totals.
void addProductsAndStocks(StockData& data, const std::vector<Produit>& produits,
                          const std::vector<const StockMovement*>& kept, const StockResult& totals)
{
    // Pointers into the kept movements' own products, which must stay in place until the call
    // below returns.
    std::vector<const Produit*> carried;
    for (const StockMovement* movement : kept) {
        if (movement->produit)
            carried.push_back(&*movement->produit);
    }
    addStockLinesAndProducts(data, produits, carried, totals);
}

} // namespace

// Lists each valid product once, then makes one stock line per product in the same order. Given
// products come first and take precedence over the copies carried by movements.
void addStockLinesAndProducts(StockData& data, const std::vector<Produit>& produits,
                              const std::vector<const Produit*>& carried, const StockResult& totals)
{
    std::unordered_map<std::string, std::size_t> places;
    const auto add = [&](const Produit& produit, bool replace) {
        std::string key = keyNorm(std::string_view(produit.produitUuid()));
        // A product without a valid uuid is left out, and so gets no stock line either.
        if (!validateProductUuid(key))
            return;
        const auto [found, inserted] = places.try_emplace(std::move(key), data.produits.size());
        if (inserted)
            data.produits.push_back(produit);
        else if (replace)
            data.produits[found->second] = produit;
    };
    // With `replace` set, two given products of the same uuid leave the fields of the last at the
    // place of the first.
    for (const Produit& produit : produits)
        add(produit, true);
    // A year of movements carries a few products, each movement a copy
    // sharing its product's fields: the fields of each are looked at once
    // (a copy met again adds nothing).
    std::unordered_set<const std::string*> seen;
    // Compares the addresses of the uuid texts, not their contents, so a repeated shared product
    // is skipped without building a key. The same product at another address just costs one more
    // look, as `places` turns it away.
    for (const Produit* produit : carried) {
        if (seen.insert(&produit->produitUuid()).second)
            add(*produit, false);
    }

    data.stocks.reserve(data.produits.size());
    for (const Produit& produit : data.produits) {
        // A product that no counted movement touched has no total and still gets a line, with a
        // stock of 0.
        const auto total = totals.stockByProductUuid.find(keyLower(produit.produitUuid()));
        data.stocks.push_back(
            StockItem{produit.id(), produit, total != totals.stockByProductUuid.end() ? total->second : 0.0});
    }
}

StockCalculatorService& StockCalculatorService::instance()
{
    return processInstance<StockCalculatorService>();
}

std::string normalizeStockMovementImpactType(const std::string& type)
{
    return std::string(normalizedImpactOf(type));
}

// Rounding to six decimals makes 0.1 + 0.2 and 0.3 the same key, "0.300000", so quantities that
// differ only by floating-point noise compare equal.
std::string _stockMovementQuantityKey(double quantity)
{
    return fixedSix(quantity);
}

// Appends to what `out` already holds. An empty product leaves `out` untouched, which callers
// starting from an empty string read as "no key".
void appendEchoBucket(std::string& out, std::string_view product, std::string_view impact, double quantity)
{
    if (product.empty())
        return;
    out += product;
    out += '|';
    out += impact;
    out += '|';
    appendFixedSix(out, quantity);
}

void assignStableUuidKey(std::string& out, std::string_view u)
{
    // These forms already identify their movement and are kept whole, as is an empty text; the
    // search below is for a uuid embedded further inside. `u` must already be normalised.
    if (u.empty() || startsWith(u, "pos:sale:") || startsWith(u, "stock:") || startsWith(u, "manual:")) {
        out.assign(u);
        return;
    }
    if (const auto uuid = findPosSaleOrInvoice(u)) {
        // Sale and invoice forms give the same prefix, so "x pos:sale:<uuid>" and
        // "pos:facture:<uuid>" share one key.
        out.assign("pos-sale:");
        out += *uuid;
        return;
    }
    out.assign(u);
}

void appendBusinessKeyTail(std::string& out, const StockMovement& movement, std::string_view stable,
                           std::string_view reference, std::string_view motif)
{
    appendBusinessKeyTail(out, movement.stockAvant, movement.stockApres, stable, reference, motif);
}

// The first identity available is used alone: the stable uuid, else the reference, else the stocks
// and motif. With a reference, differing stocks do not separate two movements; with neither, going
// from 10 to 8 for "vente" appends "|10.000000>8.000000|vente".
void appendBusinessKeyTail(std::string& out, double stockAvant, double stockApres, std::string_view stable,
                           std::string_view reference, std::string_view motif)
{
    if (!stable.empty()) {
        out += '|';
        out += stable;
        return;
    }
    if (!reference.empty()) {
        out += "|ref:";
        out += reference;
        return;
    }
    out += '|';
    appendFixedSix(out, stockAvant);
    out += '>';
    appendFixedSix(out, stockApres);
    out += '|';
    out += motif;
}

std::string saleCorrelationOf(std::string_view u, std::string_view r, std::string_view t)
{
    // All the patterns are tried on one text before the next is looked at, so a "local" group in
    // the uuid wins over a "pos:sale:" in the reference.
    for (const std::string_view text : {u, r, t}) {
        if (text.empty())
            continue;
        if (const auto sale = findUuidAfter(text, "pos:sale:"))
            return "sale:" + *sale;
        // Filed under "sale:" as well, so an invoice and a sale that carry the same uuid
        // correlate.
        if (const auto invoice = findUuidAfter(text, "pos:facture:"))
            return "sale:" + *invoice;
        if (const auto local = findLocalCorrelation(text))
            return "local:" + *local;
    }
    return {};
}

int qualityScoreOf(const StockMovement& movement, std::string_view u, std::string_view r, std::string_view t)
{
    std::optional<std::string_view> resolved;
    if (movement.productUuidResolved)
        resolved = *movement.productUuidResolved;
    return qualityScoreOf(resolved, movement.stockAvant, movement.stockApres, u, r, t);
}

// Expects `u`, `r` and `t` normalised, while the product is checked as given. The result runs from
// -10 to 160: a valid product (50), a non-zero stock (40), a "pos:sale:" uuid (35), a "fac-"
// reference (25) and a motif holding "pos" (10) add up to the maximum.
int qualityScoreOf(const std::optional<std::string_view>& resolvedProduct, double stockAvant, double stockApres,
                   std::string_view u, std::string_view r, std::string_view t)
{
    int score = 0;
    if (resolvedProduct && validProductUuidText(*resolvedProduct))
        score += 50;
    if (stockAvant != 0 || stockApres != 0)
        score += 40;
    if (startsWith(u, "pos:sale:") || startsWith(u, "stock:"))
        score += 35;
    // Counts once even when both the reference and the uuid qualify.
    if (startsWith(r, "fac-") || startsWith(u, "pos:facture:"))
        score += 25;
    if (startsWith(r, "local-"))
        score += 15;
    if (contains(t, "pos") || contains(t, "offline") || contains(t, "entree manuelle"))
        score += 10;
    // Takes points off for the bare word only: "vente pos" gains 10 above and loses nothing here.
    if (t == "vente")
        score -= 10;
    return score;
}

namespace {

// Whether `text`, its ASCII letters lower-cased, starts with / holds `part`
// (lower-case): keyLower's answer without its copy.
bool loweredStartsWith(std::string_view text, std::string_view part)
{
    // Guards the reads below, which index `text` up to the length of `part`.
    if (text.size() < part.size())
        return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = text[i];
        // Adding 32 turns an ASCII capital into its small letter, 'A' (65) into 'a' (97). Other
        // bytes are compared as they are, so an accented letter does not match its plain form.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != part[i])
            return false;
    }
    return true;
}

bool loweredContains(std::string_view text, std::string_view part)
{
    // Written as a sum because the sizes are unsigned: subtracting a longer part from a shorter
    // text would wrap round to a huge number.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (loweredStartsWith(text.substr(at), part))
            return true;
    }
    return false;
}

// The view points into the movement's own text. A text that is present but empty stays present,
// distinct from none.
std::optional<std::string_view> optionalView(const OptionalText& text)
{
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

} // namespace

bool saleLikeOf(const StockMovement& movement, std::string_view impact)
{
    return saleLikeOf(optionalView(movement.mouvementUuid), optionalView(movement.reference),
                      optionalView(movement.motif), impact);
}

// Only exits can be sale-like, and after that one sign is enough. The texts come in as stored,
// hence the case-insensitive tests; "local-" and "fac-" must open the reference, while "pos:" and
// "vente" may stand anywhere in theirs.
bool saleLikeOf(const std::optional<std::string_view>& uuid, const std::optional<std::string_view>& reference,
                const std::optional<std::string_view>& motif, std::string_view impact)
{
    if (impact != "SORTIE")
        return false;
    if (uuid && loweredContains(*uuid, "pos:"))
        return true;
    if (reference && (loweredStartsWith(*reference, "local-") || loweredStartsWith(*reference, "fac-")))
        return true;
    return motif && loweredContains(*motif, "vente");
}

// Gives views of literals, so the result outlives `type`. The order of the tests matters: a type
// holding both "entree" and "ajust" counts as ENTREE. Blank or unrecognised types fall to SORTIE
// and so lower the stock.
std::string_view normalizedImpactOf(std::string_view type)
{
    const std::string_view s = keyTrimView(type);
    if (s.empty())
        return "SORTIE";
    // "in" counts only as the whole word; as a part it would also catch "inventaire".
    if (loweredContains(s, "entree") || loweredContains(s, "encaiss") || (s.size() == 2 && loweredStartsWith(s, "in")))
        return "ENTREE";
    if (loweredContains(s, "ajust") || loweredContains(s, "adjust"))
        return "AJUSTEMENT";
    return "SORTIE";
}

std::string _stockMovementStableUuidKey(const StockMovement& movement)
{
    std::string out;
    assignStableUuidKey(out, keyNorm(movement.mouvementUuid));
    return out;
}

// "" means the movement cannot be compared, for want of a valid product. Otherwise a full key
// reads "<product>|SORTIE|2.000000|ref:fac-12" for a movement with a reference and no uuid.
std::string stockMovementBusinessKey(const StockMovement& movement)
{
    const std::string product = validProductKeyOf(movement);
    std::string key;
    appendEchoBucket(key, product, normalizeStockMovementImpactType(movement.type), movement.quantite);
    if (key.empty())
        return key;
    appendBusinessKeyTail(key, movement, _stockMovementStableUuidKey(movement), keyNorm(movement.reference),
                          keyNorm(movement.motif));
    return key;
}

std::string _extractSaleCorrelationFromMovement(const StockMovement& movement)
{
    return saleCorrelationOf(keyNorm(movement.mouvementUuid), keyNorm(movement.reference), keyNorm(movement.motif));
}

// Builds the key as echoEntryOf does but without asking whether the movement is sale-like, so it
// also gives keys to movements that can never pair. The two must change together.
std::string _stockMovementLooseEchoKey(const StockMovement& movement)
{
    std::string bucket = echoBucketOf(movement);
    if (bucket.empty())
        return {};
    std::string correlation = _extractSaleCorrelationFromMovement(movement);
    if (correlation.empty())
        correlation = _stockMovementStableUuidKey(movement);
    return correlation.empty() ? bucket : bucket + '|' + correlation;
}

bool _isSaleLikeStockMovement(const StockMovement& movement)
{
    return saleLikeOf(movement, normalizeStockMovementImpactType(movement.type));
}

// Leaves out the veto for distinct local sales: a pair is a true echo only when
// _areDistinctLocalSales is false as well.
bool _looksLikeSequentialServerEcho(const StockMovement& previous, const StockMovement& current)
{
    return looksLikeEcho(echoEntryOf(previous), echoEntryOf(current));
}

// False whenever either movement is not sale-like or has no valid product, because its entry then
// leaves before localSaleUuid is set.
bool _areDistinctLocalSales(const StockMovement& previous, const StockMovement& current)
{
    return distinctLocalSales(echoEntryOf(previous), echoEntryOf(current));
}

// A missing or invalid date sorts at the local epoch, ahead of whatever is dated after 1970.
qint64 _stockMovementSortMillis(const StockMovement& movement)
{
    return movement.dateMouvement && movement.dateMouvement->isValid() ? movement.dateMouvement->toMSecsSinceEpoch()
                                                                       : localEpochMillis();
}

// Normalises three texts at each call, which is why EchoEntry and BestCopyMap keep the scores they
// have asked for.
int stockMovementQualityScore(const StockMovement& movement)
{
    return qualityScoreOf(movement, keyNorm(movement.mouvementUuid), keyNorm(movement.reference),
                          keyNorm(movement.motif));
}

std::string _stockMovementEchoBucket(const StockMovement& movement)
{
    return echoBucketOf(movement);
}

// The same rule as collapseSequentialServerEchoes, over string keys: a change to one must be made
// in the other for their answers to stay equal.
std::vector<StockMovement> _collapseSequentialServerEchoesByTextKeys(const std::vector<StockMovement>& movements)
{
    // Returned as given. Longer lists come back in date order.
    if (movements.size() < 2)
        return movements;
    std::vector<const StockMovement*> borrowed;
    borrowed.reserve(movements.size());
    for (const StockMovement& movement : movements)
        borrowed.push_back(&movement);
    return copied(collapsePointers(borrowed));
}

std::vector<StockMovement> _dedupeStockMovementsByTextKeys(const std::vector<StockMovement>& movements)
{
    return copied(dedupePointers(movements));
}

StockResult _computeStockResultByTextKeys(const std::vector<StockMovement>& movements)
{
    return resultOfDeduped(dedupePointers(movements));
}

namespace {

// Copies of the movements at `positions`, a chunk at a time on the thread
// pool: at a million movements the allocations of their texts took longer
// than the rules did.
std::vector<StockMovement> copiedAt(const CompactStockMovements& compact, const CompactStockMovements::Positions& positions)
{
    std::vector<StockMovement> out;
    reserveInHugePages(out, positions.size());
    // The elements exist before the threads start, so each chunk assigns to places of its own.
    // Growing the vector from several threads would be a data race.
    out.resize(positions.size());
    forEachChunk(positions.size(), 4096, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i)
            out[i] = compact.movement(positions[i]);
    });
    return out;
}

// The movements at `positions` (each at most once) moved out of `source`,
// whose places they hold in the compact records.
template <typename List>
std::vector<StockMovement> movedAt(List& source, const CompactStockMovements::Positions& positions)
{
    // A position given twice would move from a movement that is already emptied. The source keeps
    // its size, but the movements taken are left in a moved-from state.
    std::vector<StockMovement> out;
    reserveInHugePages(out, positions.size());
    for (const std::uint32_t position : positions) {
        // Lets one function serve a list of movements and a list of pointers to them.
        if constexpr (std::is_pointer_v<typename List::value_type>)
            out.push_back(std::move(*source[position]));
        else
            out.push_back(std::move(source[position]));
    }
    return out;
}

// Gives the addresses of the movements `compact` borrowed, not copies, so they hold while the
// original list does.
std::vector<const StockMovement*> borrowedAt(const CompactStockMovements& compact,
                                             const CompactStockMovements::Positions& positions)
{
    std::vector<const StockMovement*> out;
    out.reserve(positions.size());
    for (const std::uint32_t position : positions)
        out.push_back(&compact.movement(position));
    return out;
}

} // namespace

std::vector<StockMovement> collapseSequentialServerEchoes(const std::vector<StockMovement>& movements)
{
    if (movements.size() < 2)
        return movements;
    const CompactStockMovements compact(movements);
    return copiedAt(compact, compact.collapse(compact.allPositions()));
}

std::vector<StockMovement> dedupeStockMovementsByBusinessKey(const std::vector<StockMovement>& movements)
{
    const CompactStockMovements compact(movements);
    return copiedAt(compact, compact.dedupe(compact.allPositions()));
}

// For a caller giving up its list: the survivors are moved out, which saves copying their texts.
std::vector<StockMovement> dedupeStockMovementsByBusinessKey(std::vector<StockMovement>&& movements)
{
    CompactStockMovements::Positions kept;
    {
        // The records borrow the movements, so they are scoped to end before any movement is moved
        // from. The positions are plain numbers and remain usable.
        const CompactStockMovements compact(movements);
        kept = compact.dedupe(compact.allPositions());
    }
    return movedAt(movements, kept);
}

StockResult computeStockResultFromMovements(const std::vector<StockMovement>& movements)
{
    const CompactStockMovements compact(movements);
    // totals expects a list already de-duplicated, so dedupe has to run first.
    return compact.totals(compact.dedupe(compact.allPositions()));
}

StockData computeStockDataFromMovements(const std::vector<StockMovement>& movements,
                                        const std::vector<Produit>& produits)
{
    const CompactStockMovements compact(movements);
    // The totals de-duplicate the kept movements once more, as a recount of them would.
    const CompactStockMovements::Positions kept = compact.dedupe(compact.allPositions());
    StockData data;
    addProductsAndStocks(data, produits, borrowedAt(compact, kept), compact.totals(compact.dedupe(kept)));
    // Copies the movements left by the first de-duplication, not those of the recount.
    data.mouvements = copiedAt(compact, kept);
    return data;
}

// The same products and totals without data.mouvements, which stays empty and saves copying the
// kept movements.
StockData computeStockTotalsFromMovements(const std::vector<StockMovement>& movements,
                                          const std::vector<Produit>& produits)
{
    const CompactStockMovements compact(movements);
    const CompactStockMovements::Positions kept = compact.dedupe(compact.allPositions());
    StockData data;
    addProductsAndStocks(data, produits, borrowedAt(compact, kept), compact.totals(compact.dedupe(kept)));
    return data;
}

namespace {

// dedupeSortAndTotal; `take` gives the kept movements, in their order, once
// everything else is read from them.
StockData dedupeSortAndTotalWith(
    const std::vector<const StockMovement*>& movements, const std::vector<Produit>& produits,
    const std::function<bool(const StockMovement&, const StockMovement&)>& before,
    const std::function<std::vector<StockMovement>(const CompactStockMovements&, const CompactStockMovements::Positions&)>&
        take)
{
    const CompactStockMovements compact(movements);
    CompactStockMovements::Positions kept = compact.dedupe(compact.allPositions());
    // `before` sees only the movements that survived. The sort is stable, so those it holds equal
    // keep the order dedupe gave them.
    std::stable_sort(kept.begin(), kept.end(), [&](std::uint32_t left, std::uint32_t right) {
        return before(compact.movement(left), compact.movement(right));
    });
    // Run again on the sorted order, since which copy wins a tie depends on it. Products and
    // totals come from this list, while data.mouvements gets `kept`.
    const CompactStockMovements::Positions counted = compact.dedupe(kept);
    StockData data;
    addProductsAndStocks(data, produits, borrowedAt(compact, counted), compact.totals(compact.dedupe(counted)));
    // Has to come last: `take` may move the movements away, and the steps above still read them
    // through borrowed pointers.
    data.mouvements = take(compact, kept);
    return data;
}

} // namespace

StockData dedupeSortAndTotal(const std::vector<const StockMovement*>& movements, const std::vector<Produit>& produits,
                             const std::function<bool(const StockMovement&, const StockMovement&)>& before)
{
    return dedupeSortAndTotalWith(movements, produits, before, &copiedAt);
}

StockData dedupeSortAndTotal(const std::vector<StockMovement*>& movements, const std::vector<Produit>& produits,
                             const std::function<bool(const StockMovement&, const StockMovement&)>& before)
{
    // Keeps the order of `movements`, so a position in the compact records names the same movement
    // in both lists.
    const std::vector<const StockMovement*> borrowed(movements.begin(), movements.end());
    return dedupeSortAndTotalWith(borrowed, produits, before,
                                  [&movements](const CompactStockMovements&, const CompactStockMovements::Positions& kept) {
                                      // Empties the kept movements behind the caller's pointers;
                                      // the ones dropped are left as they were.
                                      return movedAt(movements, kept);
                                  });
}
