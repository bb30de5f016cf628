/*
 * Turns a shared stock snapshot into the lists and totals the stock screen shows, and works them
 * out again only when the snapshot differs from the last one or has grown. `of` picks between
 * handing back the cached result, extending it through `grown`, or a full `derive`. Both
 * computations go through `addLine` and `addMovements`, while `ShownMovements` remembers which
 * identities it has met, so that added movements can be taken in alone. The cached lists, that
 * memory and the line places describe the same snapshot and must change together. The remaining
 * functions parse minimum quantities and format figures, dates and movement types.
 */
#include "pages/catalogue/stocks_page_lists.h"

#include "core/utils/folded_key_set.h"
#include "core/utils/in_chunks.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <cstdio>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

const QDateTime& epochLocal()
{
    static const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0));
    return epoch;
}

bool isAscii(std::string_view text)
{
    // The cast matters where `char` is signed: a UTF-8 byte such as 0xC3 would then be negative
    // and pass the test as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Trimmed and lower-cased, as QString::trimmed().toLower() does; plain ASCII
// (most names and codes) skips the conversion to UTF-16 and back.
std::string folded(const std::string& text)
{
    if (!isAscii(text))
        return QString::fromStdString(text).trimmed().toLower().toStdString();
    // The range from tab to carriage return covers codes 9 to 13, thus also line feed, vertical
    // tab and form feed.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto first = text.begin();
    auto last = text.end();
    while (first != last && blank(*first))
        ++first;
    // Testing `first != last` again stops a text made only of blanks at an empty result instead of
    // reading before its start.
    while (first != last && blank(*(last - 1)))
        --last;
    std::string out(first, last);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Lower-cased, not trimmed: the sort key of a name (UTF-8 bytes sort in code point order).
std::string loweredName(const std::string& text)
{
    if (!isAscii(text))
        return QString::fromStdString(text).toLower().toStdString();
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the caller's text, which must outlive it. Only ASCII blanks are removed,
// whereas `folded` also trims Unicode spaces when the text is not plain ASCII.
std::string_view trimmedView(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// 8-4-4-4-12 hexadecimal digits, either letter case: what validateProductUuid
// accepts once trimmed, without a copy.
bool isProductUuidShape(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The hyphens follow the groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 = 13, then 18 and
        // 23.
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphenSlot ? c != '-' : !hex)
            return false;
    }
    return true;
}

// The products kept per key, in the order their keys were first met; a later
// candidate takes its key's place when preferred. Holds pointers: nothing is
// copied until the survivors are known.
class KeyedProducts {
public:
    explicit KeyedProducts(std::size_t expected) { m_position.reserve(expected); }
    void offer(std::string key, const Produit* candidate)
    {
        // `m_kept.size()` is the index the candidate gets if its key is new. For keys A, B, A the
        // third offer finds index 0 and competes with the first product; a winner is written into
        // that same slot, so B stays at index 1 and the stored positions remain right.
        const auto [found, added] = m_position.try_emplace(std::move(key), m_kept.size());
        if (added)
            m_kept.push_back(candidate);
        else if (StocksPageLists::preferProduct(*candidate, *m_kept[found->second]))
            m_kept[found->second] = candidate;
    }
    const std::vector<const Produit*>& kept() const { return m_kept; }

private:
    // The pointed-to products belong to the caller and must stay in place while this object or its
    // result is used.
    std::vector<const Produit*> m_kept;
    std::unordered_map<std::string, std::size_t> m_position;
};

template <typename T, typename NameOf>
void sortByLowerName(std::vector<T>& items, NameOf nameOf)
{
    // Names are lowered once per item rather than at each comparison. The index paired with the
    // key breaks ties, which gives a stable order from `std::sort`: "Vis" at 0 and "vis" at 3 both
    // have the key "vis" and come out as 0, then 3.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys.emplace_back(loweredName(nameOf(items[i])), i);
    // Equal names keep their order.
    std::sort(keys.begin(), keys.end());
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // An index occurs once in `keys`, so no item is moved from twice.
    for (const auto& key : keys)
        sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

// A movement as the filter sees it: listed only when valid (a product uuid
// and a quantity above 0); its trimmed uuid, that uuid's hash and its date.
struct MovementFacts {
    bool valid = false;
    // A view into the movement's own text, usable only while the list it was read from is neither
    // changed nor reallocated.
    std::string_view uuid;
    std::uint64_t hash = 0;
    qint64 msecs = 0;
};

// `missingDate`: 1 January 1970, local time, what a movement without date counts as.
MovementFacts factsOf(const StockMovement& movement, qint64 missingDate)
{
    MovementFacts facts;
    // A resolved uuid takes precedence even when it is malformed: the candidate key is read only
    // when the resolved one is absent, so a bad resolved uuid makes the movement invalid.
    const std::string_view productKey =
        trimmedView(movement.productUuidResolved ? *movement.productUuidResolved : movement.productKeyCandidate);
    facts.valid = isProductUuidShape(productKey) && movement.quantite > 0;
    if (!facts.valid)
        return facts;
    if (movement.mouvementUuid)
        facts.uuid = trimmedView(*movement.mouvementUuid);
    // An empty uuid is hashed too, but `take` sends such movements to the business keys and does
    // not use their hash.
    facts.hash = FoldedKeySet::hashOf(facts.uuid);
    facts.msecs = movement.dateMouvement ? movement.dateMouvement->toMSecsSinceEpoch() : missingDate;
    return facts;
}

// Fixed precision makes nearly equal quantities give the same key: 2 and 2.0004 both become
// "2.000".
std::string threeDecimals(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

} // namespace

namespace {

// Whether the lists were worked out from this very snapshot (perhaps grown since).
bool sameOwner(const StocksPageLists::Derived& derived, const std::shared_ptr<const StockData>& snapshot)
{
    // Compares ownership rather than addresses, which also works once the snapshot has expired:
    // the weak pointer keeps the control block, so a new snapshot cannot be mistaken for the old
    // one. Two empty pointers count as the same owner, which lets the lists of no snapshot be
    // reused.
    return !derived.snapshot.owner_before(snapshot) && !snapshot.owner_before(derived.snapshot);
}

bool sameSnapshot(const StocksPageLists::Derived& derived, const std::shared_ptr<const StockData>& snapshot)
{
    // Ownership alone would miss growth in place. If the lists were made from 100 movements and
    // the same object now has 101, they are out of date.
    return sameOwner(derived, snapshot) &&
        (snapshot == nullptr || snapshot->mouvements.size() == derived.snapshotMovements);
}

} // namespace

std::shared_ptr<const StocksPageLists::Derived> StocksPageLists::of(const std::shared_ptr<const StockData>& snapshot)
{
    // Callers may keep the pointer they receive: a later change replaces `m_derived` with a new
    // object and leaves the one already handed out untouched.
    if (m_derived != nullptr && sameSnapshot(*m_derived, snapshot))
        return m_derived;
    if (grewInPlace(snapshot)) {
        try {
            m_derived = std::make_shared<const Derived>(grown(*m_derived, snapshot));
        } catch (...) { // movements taken in halfway: the next call counts all again
            // `take` may have recorded identities without advancing its counters, and a retry
            // would then treat those movements as duplicates. Without `m_movements`, `grewInPlace`
            // answers false and the next call derives in full.
            m_movements.reset();
            throw;
        }
    } else {
        // Worked out in locals and stored only once `derive` has succeeded, so an exception leaves
        // the former lists and their bookkeeping consistent with each other.
        auto movements = std::make_unique<ShownMovements>(kShownMovements);
        std::vector<std::size_t> lineSources;
        m_derived = std::make_shared<const Derived>(derive(snapshot, *movements, lineSources));
        m_movements = std::move(movements);
        m_lineSources = std::move(lineSources);
        // Kept for `grewInPlace`: a different number of stock lines means the places in
        // `m_lineSources` can no longer be relied on.
        m_snapshotLines = snapshot != nullptr ? snapshot->stocks.size() : 0;
    }
    ++m_computations;
    return m_derived;
}

bool StocksPageLists::grewInPlace(const std::shared_ptr<const StockData>& snapshot) const
{
    // After a failed extension `m_derived` is still set but `m_movements` is not, so both are
    // tested.
    if (m_derived == nullptr || m_movements == nullptr || snapshot == nullptr)
        return false;
    // Requires strictly more movements than were taken in and an unchanged number of stock lines.
    // A list that shrank or gained a line goes through a full `derive`.
    return sameOwner(*m_derived, snapshot) && snapshot->mouvements.size() > m_movements->taken() &&
        snapshot->stocks.size() == m_snapshotLines;
}

std::shared_ptr<const StocksPageLists::Derived> StocksPageLists::last()
{
    // Before any other call this computes and caches the empty lists, which adds one to
    // `m_computations`.
    return m_derived != nullptr ? m_derived : of(nullptr);
}

std::shared_ptr<const StockData> StocksPageLists::lastSnapshot() const
{
    // Null both before the first call and once the last owner elsewhere has released the snapshot.
    return m_derived != nullptr ? m_derived->snapshot.lock() : nullptr;
}

namespace {

// A line of the screen that copies none of the snapshot's lines (a 0 line).
constexpr std::size_t kNoLine = std::numeric_limits<std::size_t>::max();

// The place of `line` among the snapshot's lines; kNoLine when it is not one of them.
std::size_t placeAmong(const std::vector<StockItem>& lines, const StockItem* line)
{
    // `std::less` gives a total order even for pointers into unrelated storage, where the plain
    // `<` does not promise one. That case is real here: 0 lines live in a separate deque.
    const std::less<const StockItem*> before;
    if (lines.empty() || before(line, lines.data()) || !before(line, lines.data() + lines.size()))
        return kNoLine;
    return static_cast<std::size_t>(line - lines.data());
}

void addLine(StocksPageLists::Derived& derived, const StockItem& line)
{
    // `stocks` points into `lines`, which is a deque because appending to it does not move
    // existing elements; a vector could reallocate and leave the pointers dangling. A `Derived`
    // may be moved, but a copy would still point into the original's lines.
    derived.stocks.push_back(&derived.lines.emplace_back(line));
    derived.totalQuantity += line.quantite;
    // A 0 line counts as low when its product's minimum is 0 or more, since `isLow` includes
    // equality.
    if (StocksPageLists::isLow(line))
        ++derived.lowCount;
}

void addMovements(StocksPageLists::Derived& derived, const StockData* data,
                  const StocksPageLists::ShownMovements& movements)
{
    // The count covers the valid, distinct movements, while the copies below are limited to the
    // newest ones. Without data nothing was taken in, so the loop is empty and the null `data` is
    // not dereferenced.
    derived.movementCount = movements.count();
    for (const std::size_t position : movements.newest())
        derived.movements.push_back(data->mouvements[position]);
}

} // namespace

StocksPageLists::Derived StocksPageLists::derive(const std::shared_ptr<const StockData>& snapshot)
{
    // The bookkeeping is dropped on return, so this result cannot be extended later and leaves no
    // trace in an instance.
    ShownMovements movements(kShownMovements);
    std::vector<std::size_t> lineSources;
    return derive(snapshot, movements, lineSources);
}

StocksPageLists::Derived StocksPageLists::derive(const std::shared_ptr<const StockData>& snapshot,
                                                 ShownMovements& movements, std::vector<std::size_t>& lineSources)
{
    Derived derived;
    derived.snapshot = snapshot;
    const StockData* data = snapshot.get();
    derived.snapshotMovements = data != nullptr ? data->mouvements.size() : 0;
    derived.produits = dedupedProduits(data);
    // Owns the 0 lines only until `addLine` has copied them into `derived.lines`.
    std::deque<StockItem> zeroLines;
    lineSources.clear();
    for (const StockItem* line : stockItems(data, derived.produits, zeroLines)) {
        // Pushed in step with `derived.stocks`, so index i means the same line in both; `grown`
        // depends on that.
        lineSources.push_back(data != nullptr ? placeAmong(data->stocks, line) : kNoLine);
        addLine(derived, *line);
    }
    if (data != nullptr)
        movements.take(data->mouvements);
    addMovements(derived, data, movements);
    return derived;
}

StocksPageLists::Derived StocksPageLists::grown(const Derived& before, const std::shared_ptr<const StockData>& snapshot)
{
    Derived derived;
    derived.snapshot = snapshot;
    derived.snapshotMovements = snapshot->mouvements.size();
    // Growing in place never touches the products: only movements are added
    // and the quantities of their products' lines changed.
    derived.produits = before.produits;
    // Lines are walked in their former order, which keeps the name sorting and `m_lineSources`
    // valid without recomputing either. A line with a place, say 4, is read afresh from
    // `snapshot->stocks[4]`; a 0 line is copied from the earlier lists. Totals and the low count
    // start from zero again in the new `Derived`.
    for (std::size_t i = 0; i < before.stocks.size(); ++i)
        addLine(derived, m_lineSources[i] != kNoLine ? snapshot->stocks[m_lineSources[i]] : *before.stocks[i]);
    m_movements->take(snapshot->mouvements);
    addMovements(derived, snapshot.get(), *m_movements);
    return derived;
}

std::vector<Produit> StocksPageLists::dedupedProduits(const StockData* data)
{
    if (data == nullptr)
        return {};
    // First pass, one product per uuid. The reservation allows for the worst case, where no
    // product of the list and no product carried by a stock line share a uuid.
    KeyedProducts byUuid(data->produits.size() + data->stocks.size());
    const auto offerByUuid = [&byUuid](const Produit& candidate) {
        // Products whose trimmed uuid is malformed are left out here and so appear in neither
        // pass.
        const std::string_view uuid = trimmedView(candidate.produitUuid());
        if (isProductUuidShape(uuid))
            byUuid.offer(keyLower(uuid), &candidate);
    };
    for (const Produit& product : data->produits)
        offerByUuid(product);
    for (const StockItem& line : data->stocks)
        offerByUuid(line.produit);

    // Second pass, over the survivors: different uuids with the same code and name become one
    // product. Codes " A12 " and "a12" with names "Vis" and "vis" both give "code:a12|name:vis". A
    // product without a code is keyed by its uuid, so sharing a name alone does not merge it, and
    // the prefixes keep the two kinds of key apart.
    KeyedProducts byBusinessKey(byUuid.kept().size());
    for (const Produit* product : byUuid.kept()) {
        const std::string code = folded(product->code());
        std::string key = code.empty() ? "uuid:" + keyLower(product->produitUuid())
                                       : "code:" + code + "|name:" + folded(product->nom());
        byBusinessKey.offer(std::move(key), product);
    }
    // Copies are made only now, so the products dropped by either pass cost no copy.
    std::vector<Produit> kept;
    kept.reserve(byBusinessKey.kept().size());
    for (const Produit* product : byBusinessKey.kept())
        kept.push_back(*product);
    sortByLowerName(kept, [](const Produit& product) -> const std::string& { return product.nom(); });
    return kept;
}

bool StocksPageLists::preferProduct(const Produit& candidate, const Produit& held)
{
    const bool candidateOnServer = candidate.id() > 0;
    const bool heldOnServer = held.id() > 0;
    // A positive id beats any date: a candidate with id 7 from 2020 replaces a held product with
    // id 0 created today. Dates decide only when both or neither have one.
    if (candidateOnServer != heldOnServer)
        return candidateOnServer;
    const QDateTime& candidateDate = candidate.createdAt() ? *candidate.createdAt() : epochLocal();
    const QDateTime& heldDate = held.createdAt() ? *held.createdAt() : epochLocal();
    // Strictly later, so with equal or missing dates the product met first stays.
    return candidateDate > heldDate;
}

std::vector<const StockItem*> StocksPageLists::stockItems(const StockData* data, const std::vector<Produit>& deduped,
                                                          std::deque<StockItem>& zeroLines)
{
    std::vector<const StockItem*> lines;
    std::unordered_map<std::string, std::size_t> position;
    if (data != nullptr) {
        position.reserve(data->stocks.size() + deduped.size());
        for (const StockItem& line : data->stocks) {
            const std::string_view uuid = trimmedView(line.produit.produitUuid());
            if (!isProductUuidShape(uuid))
                continue;
            // When two lines share a uuid the later one wins but takes the earlier one's slot,
            // which still matters for the order of equal names in the sort below. `preferProduct`
            // plays no part here.
            const auto [found, added] = position.try_emplace(keyLower(uuid), lines.size());
            if (added)
                lines.push_back(&line);
            else
                lines[found->second] = &line;
        }
    }
    for (const Produit& product : deduped) {
        // The insertion doubles as the test for an existing line. The pointer to the new 0 line
        // stays good because `zeroLines` is a deque, but the caller must keep that deque alive as
        // long as the result.
        if (position.try_emplace(keyNorm(product.produitUuid()), lines.size()).second)
            lines.push_back(&zeroLines.emplace_back(StockItem{product.id(), product, 0.0}));
    }
    sortByLowerName(lines, [](const StockItem* line) -> const std::string& { return line->produit.nom(); });
    return lines;
}

std::vector<const StockMovement*> StocksPageLists::validMovements(const StockData* data)
{
    if (data == nullptr)
        return {};
    // Keeping as many as the list holds means nothing is cut off, so the result is complete and
    // fully sorted. The returned pointers lead into `data->mouvements` and end with any
    // reallocation of it.
    ShownMovements all(data->mouvements.size());
    all.take(data->mouvements);
    std::vector<const StockMovement*> movements;
    for (const std::size_t position : all.newest())
        movements.push_back(&data->mouvements[position]);
    return movements;
}

void StocksPageLists::ShownMovements::take(const std::vector<StockMovement>& all)
{
    // The list must not be shorter than at the last call, as the unsigned subtraction below would
    // wrap around.
    const std::size_t from = m_taken;
    const std::size_t count = all.size() - from;
    // What each movement needs of its own texts, read in parallel: the reads
    // wait on memory (a million movements) far more than they compute.
    std::vector<MovementFacts> facts(count);
    // Computed once and passed along, which spares a local time conversion for each undated
    // movement.
    const qint64 missingDate = QDateTime(QDate(1970, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    // A chunk writes only its own slots of `facts`, and the shared values are only read, so the
    // chunks need no lock. Anything that depends on order waits for the loop further down.
    forEachChunk(count, 16384, [&all, &facts, from, missingDate](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            facts[i] = factsOf(all[from + i], missingDate);
    });

    // Then in order: the first movement of an identity stays. Uuids are
    // held by position, compared letter case folded; the rare business keys
    // are built and kept in `m_businessKeys`.
    const auto uuidAt = [&all](std::uint32_t position) { return trimmedView(*all[position].mouvementUuid); };
    m_uuids.reserve(m_count + count);
    // Starting from the former newest is enough: a movement cut off earlier already had `m_keep`
    // newer ones ahead of it, and additions cannot bring it back.
    std::vector<std::pair<qint64, std::size_t>> kept(m_newest);
    for (std::size_t i = 0; i < count; ++i) {
        const MovementFacts& fact = facts[i];
        if (!fact.valid)
            continue;
        const std::size_t position = from + i;
        const StockMovement& movement = all[position];
        bool first = false;
        // Without a uuid, the product, type, quantity, minute and reference together stand for the
        // identity. Two such movements that agree on these count once.
        if (fact.uuid.empty()) {
            const std::string_view productKey =
                trimmedView(movement.productUuidResolved ? *movement.productUuidResolved : movement.productKeyCandidate);
            std::string key = keyLower(productKey) + "|" + QString::fromStdString(movement.type).toUpper().toStdString() +
                "|" + threeDecimals(movement.quantite) + "|" + dateKey(movement.dateMouvement).toStdString() + "|" +
                folded(std::string(*movement.reference));
            first = m_businessKeys.insert(std::move(key)).second;
        } else {
            first = m_uuids.insert(fact.uuid, fact.hash, static_cast<std::uint32_t>(position), uuidAt);
        }
        if (first)
            kept.emplace_back(fact.msecs, position);
    }
    // Skipped movements count as taken too, since this is the position in the list from which the
    // next call resumes.
    m_taken = all.size();
    // Must run before `m_newest` is replaced, because the difference is the number of new
    // identities. With 20 kept and 3 new ones, `kept` has 23 entries and the count rises by 3,
    // even though only 20 remain afterwards.
    m_count += kept.size() - m_newest.size();
    // Newest first, equal dates in their order: only the first `m_keep` need sorting.
    const auto newer = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    const auto keep = static_cast<std::ptrdiff_t>(std::min(m_keep, kept.size()));
    // `partial_sort` leaves the entries after `keep` in no particular order, which is harmless
    // because they are dropped just below.
    if (keep == static_cast<std::ptrdiff_t>(kept.size()))
        std::sort(kept.begin(), kept.end(), newer);
    else
        std::partial_sort(kept.begin(), kept.begin() + keep, kept.end(), newer);
    m_newest.assign(kept.begin(), kept.begin() + keep);
}

std::vector<std::size_t> StocksPageLists::ShownMovements::newest() const
{
    std::vector<std::size_t> positions;
    positions.reserve(m_newest.size());
    for (const auto& entry : m_newest)
        positions.push_back(entry.second);
    return positions;
}

QString StocksPageLists::dateKey(const std::optional<QDateTime>& date)
{
    if (!date)
        return QStringLiteral("no-date");
    // Seconds are left out, so times within one minute give the same key: 3 March 2024 at 09:05:10
    // and at 09:05:40 both give "2024-3-3-9-5". The hyphens keep unpadded parts apart, as in
    // "2024-1-11" and "2024-11-1".
    const QDate day = date->date();
    const QTime time = date->time();
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(day.year())
        .arg(day.month())
        .arg(day.day())
        .arg(time.hour())
        .arg(time.minute());
}

double StocksPageLists::minimumOf(const Produit& product)
{
    // Plain decimals ("5", "5.00", "5,0", "-1") read directly; anything else
    // through the lenient reader, which gives 0 when unreadable.
    const std::string& text = product.stockMinimum();
    const bool negative = !text.empty() && text.front() == '-';
    std::string plain = text.substr(negative ? 1 : 0);
    const auto separators = std::count_if(plain.begin(), plain.end(), [](char c) { return c == '.' || c == ','; });
    // Having more characters than separators guarantees a digit, so "." and a lone "-" are
    // refused. Two separators, as in "1.234,5", or a surrounding blank also lead to the lenient
    // reader.
    const bool simple = !plain.empty() && separators <= 1 && plain.size() > std::size_t(separators) &&
        std::all_of(plain.begin(), plain.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; });
    if (simple) {
        // `from_chars` knows only the point as decimal mark, whatever the locale: "5,50" becomes
        // "5.50" and reads as 5.5.
        std::replace(plain.begin(), plain.end(), ',', '.');
        double value = 0;
        const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
        // A value out of range sets an error and falls through to the lenient reader. The sign was
        // taken off beforehand and is put back here.
        if (error == std::errc() && end == plain.data() + plain.size())
            return negative ? -value : value;
    }
    return safeDouble(Json(text));
}

bool StocksPageLists::isLow(const StockItem& line)
{
    // Reaching the minimum already counts as low: 5 in stock with a minimum of "5" is low, while 0
    // in stock with a minimum of "-1" is not.
    return line.quantite <= minimumOf(line.produit);
}

QString StocksPageLists::formatQuantity(double value)
{
    // The bound keeps the cast well within the range of `qint64`. So 12.0 gives "12", 2.5 gives
    // "2,50", and a whole number from 1e15 up is written with ",00".
    if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString StocksPageLists::formatDate(const std::optional<QDateTime>& date)
{
    if (!date)
        return {};
    return date->toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

StocksPageLists::MovementStyle StocksPageLists::movementStyle(const std::string& type)
{
    // The type is searched for a word rather than compared, and the first match wins, so the order
    // of the tests counts: a type containing both "VENTE" and "SORTIE" is shown as a sale.
    // Adjustments and unrecognised types carry no sign.
    const QString upper = QString::fromStdString(type).toUpper();
    if (upper.contains(u"ENTREE"))
        return {MovementKind::entree, QStringLiteral("Entree"), QStringLiteral("+")};
    if (upper.contains(u"VENTE"))
        return {MovementKind::vente, QStringLiteral("Vente"), QStringLiteral("-")};
    if (upper.contains(u"SORTIE"))
        return {MovementKind::sortie, QStringLiteral("Sortie"), QStringLiteral("-")};
    if (upper.contains(u"AJUST"))
        return {MovementKind::ajustement, QStringLiteral("Ajustement"), QString()};
    return {MovementKind::other, QStringLiteral("Mouvement"), QString()};
}

QString StocksPageLists::movementCountText(std::size_t count)
{
    // French keeps the singular for 0 and 1. The same suffix fills both places marked %2: 1 gives
    // "1 operation visible localement.", 2 gives "2 operations visibles localement."
    const QString plural = count >= 2 ? QStringLiteral("s") : QString();
    return QStringLiteral("%1 operation%2 visible%2 localement.").arg(count).arg(plural);
}
