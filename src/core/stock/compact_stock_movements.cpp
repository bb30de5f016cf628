#include "core/stock/compact_stock_movements.h"

#include "core/stock/sorted_places.h"

#include "core/utils/huge_page_allocator.h"
#include "core/utils/in_chunks.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

constexpr double kCompactEchoTolerance = 1e-6;
constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
// Movements prepared by one task of the thread pool.
constexpr std::size_t kPrepareChunk = 4096;
// Parts of the keys (and of the buckets) worked apart on the thread pool.
constexpr std::size_t kParts = 16;

enum class Impact : std::uint8_t { Sortie, Entree, Ajustement };

// One (bucket, tolerance slot) of the echo index and its list of places.
struct CompactNearSlot {
    double slot = 0;
    std::uint32_t bucket = 0;
    // The list's place among the index's lists + 1, 0 for a free slot.
    std::uint32_t list = 0;
};

double compactToleranceSlot(double value)
{
    return std::floor(value / kCompactEchoTolerance);
}

// Entries sorted out to the parts that work them apart: the places of a list
// are read a chunk at a time on the thread pool, each chunk's entries kept by
// part, in order.
class PartLists {
public:
    // Each place of [0, count) puts its entries in their parts: partsOf(i,
    // put) calls put(part, entry) for those of the i-th. The parts' former
    // entries go.
    template <typename PartsOf>
    void sortOut(std::size_t count, std::size_t parts, const PartsOf& partsOf)
    {
        m_chunks = (count + kPrepareChunk - 1) / kPrepareChunk;
        if (m_lists.size() < m_chunks * kParts)
            m_lists.resize(m_chunks * kParts);
        forEachChunk(count, kPrepareChunk, [this, parts, &partsOf](std::size_t first, std::size_t end) {
            std::vector<std::uint32_t>* lists = &m_lists[first / kPrepareChunk * kParts];
            for (std::size_t part = 0; part < parts; ++part)
                lists[part].clear();
            const auto put = [lists](std::size_t part, std::size_t entry) {
                lists[part].push_back(static_cast<std::uint32_t>(entry));
            };
            for (std::size_t i = first; i < end; ++i)
                partsOf(i, put);
        });
    }

    std::size_t count(std::size_t part) const
    {
        std::size_t entries = 0;
        for (std::size_t chunk = 0; chunk < m_chunks; ++chunk)
            entries += m_lists[chunk * kParts + part].size();
        return entries;
    }

    // visit(entry) on each entry of `part`, in order; ahead(entry) is called
    // on an entry some entries before its visit (to fetch what it reads).
    template <typename Ahead, typename Visit>
    void forEach(std::size_t part, const Ahead& ahead, const Visit& visit) const
    {
        constexpr std::size_t kAhead = 8;
        for (std::size_t chunk = 0; chunk < m_chunks; ++chunk) {
            const std::vector<std::uint32_t>& entries = m_lists[chunk * kParts + part];
            for (std::size_t k = 0; k < entries.size(); ++k) {
                if (k + kAhead < entries.size())
                    ahead(entries[k + kAhead]);
                visit(entries[k]);
            }
        }
    }

private:
    std::vector<std::vector<std::uint32_t>> m_lists;
    std::size_t m_chunks = 0;
};

// work(part) for each of `parts`, all at once on the thread pool when `apart`.
template <typename Work>
void inEachPart(std::size_t parts, bool apart, const Work& work)
{
    forEachChunk(parts, apart ? 1 : parts, [&work](std::size_t first, std::size_t end) {
        for (std::size_t part = first; part < end; ++part)
            work(part);
    });
}

// The part of a key among `parts` (its low bits name its part of the key
// tables: mixed first).
std::size_t partOfKey(std::uint32_t key, std::size_t parts)
{
    return (key * 0x9E3779B1U >> 16) % parts;
}

} // namespace

struct CompactStockMovements::Record {
    // Interned keys; 0 is the empty text.
    std::uint32_t uuid = 0;
    std::uint32_t businessKey = 0;
    // "product|impact|quantity" and the loose echo key: 0 unless pairable.
    std::uint32_t bucket = 0;
    std::uint32_t looseKey = 0;
    std::uint32_t correlation = 0;
    // The product the totals count it under (its candidate key), 0 when invalid.
    std::uint32_t countedProduct = 0;
    int score = 0;
    Impact impact = Impact::Sortie;
    bool pairable = false;
    bool localSaleUuid = false;
    qint64 sortMillis = 0;
    double quantity = 0;
    double stockAvant = 0;
    double stockApres = 0;
};

// Text keys as dense numbers, 0 for the empty text. The keys are split in
// parts by their hash, each part with its own tables, so that a year of
// movements is interned by all the pool's threads at once, each on its parts;
// a key's number is its number within its part times the count of parts,
// plus its part. The texts sit end to end in large blocks under an
// open-addressing index: no allocation per key, which at a million movements
// was most of the cost of building the records. A key made of two keys (a
// bucket and what follows it) is a pair of numbers, numbered apart from the
// texts: the long texts of the rules are never written out.
struct CompactStockMovements::Keys {
    // Key numbers within a part start at 1: 0 stays free in each part, so
    // that the number 0 (part 0) is no key.
    static std::uint32_t numberOf(std::uint32_t inPart, std::size_t part)
    {
        return static_cast<std::uint32_t>(inPart * kParts + part);
    }
    // Hash bits the tables' slots and tags leave alone: within a part, its
    // slots still spread over the whole table.
    static std::size_t partOf(std::size_t hash) { return (hash >> 28) % kParts; }

    // The texts whose hash falls in one part.
    struct TextPart {
        struct Text {
            const char* data = nullptr;
            std::size_t length = 0;
            std::size_t hash = 0;
        };
        static constexpr std::size_t kBlock = 1 << 20;
        // Blocks never move once filled: a text keeps its address. They are
        // not zeroed (only written bytes are read): zeroing a block cost a
        // count of a few movements, one product's, more than the movements
        // did.
        std::vector<std::unique_ptr<char[]>> blocks;
        std::size_t block = 0;
        std::size_t blockUsed = kBlock;
        // Texts longer than a block, each in its own.
        std::vector<std::unique_ptr<char[]>> longTexts;
        // By number within the part; the first is no text.
        std::vector<Text> texts{Text{}};
        // Key number within the part (0 a free slot) beside the high half of
        // the key's hash: a probe rejects a different key without reading
        // its text. Kept at most half full.
        struct Slot {
            std::uint32_t number = 0;
            std::uint32_t hashTag = 0;
        };
        std::vector<Slot> table = std::vector<Slot>(64);

        static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
        std::string_view text(std::uint32_t number) const
        {
            return std::string_view(texts[number].data, texts[number].length);
        }

        void reserve(std::size_t count)
        {
            reserveInHugePages(texts, count + 1);
            sizeTable(table, count);
        }

        // Brings the first slot a key of this hash looks at into the cache,
        // some keys before it is interned: the probe then finds it there.
        void prefetch(std::size_t hash) const { __builtin_prefetch(&table[hash & (table.size() - 1)]); }

        // `hash` is hashOf(key), `key` not empty.
        std::uint32_t intern(std::string_view key, std::size_t hash)
        {
            const std::uint32_t tag = tagOf(hash);
            const std::size_t mask = table.size() - 1;
            for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
                const Slot held = table[slot];
                if (held.number == 0) {
                    const auto number = static_cast<std::uint32_t>(texts.size());
                    texts.push_back(Text{store(key), key.size(), hash});
                    table[slot] = Slot{number, tag};
                    if (texts.size() * 2 > table.size())
                        grow();
                    return number;
                }
                if (held.hashTag == tag && text(held.number) == key)
                    return held.number;
            }
        }

        void grow()
        {
            std::vector<Slot> larger(table.size() * 2);
            const std::size_t mask = larger.size() - 1;
            for (std::uint32_t number = 1; number < texts.size(); ++number) {
                std::size_t slot = texts[number].hash & mask;
                while (larger[slot].number != 0)
                    slot = (slot + 1) & mask;
                larger[slot] = Slot{number, tagOf(texts[number].hash)};
            }
            table = std::move(larger);
        }

        const char* store(std::string_view key)
        {
            if (key.size() > kBlock) {
                longTexts.push_back(std::make_unique_for_overwrite<char[]>(key.size()));
                std::copy(key.begin(), key.end(), longTexts.back().get());
                return longTexts.back().get();
            }
            if (blockUsed + key.size() > kBlock) {
                if (!blocks.empty() && block + 1 < blocks.size()) {
                    ++block;
                } else {
                    blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
                    block = blocks.size() - 1;
                }
                blockUsed = 0;
            }
            char* out = blocks[block].get() + blockUsed;
            std::copy(key.begin(), key.end(), out);
            blockUsed += key.size();
            return out;
        }
    };

    // The pairs whose mixed numbers fall in one part.
    struct PairPart {
        // Pair -> number within the part (0 a free slot); at most half full.
        struct Slot {
            std::uint32_t first = 0;
            std::uint32_t second = 0;
            std::uint32_t number = 0;
        };
        std::vector<Slot> table = std::vector<Slot>(64);
        std::uint32_t count = 0;

        void reserve(std::size_t pairs) { sizeTable(table, pairs); }
        void prefetch(std::size_t mix) const { __builtin_prefetch(&table[mix & (table.size() - 1)]); }

        // `mix` is mixOf(first, second).
        std::uint32_t intern(std::uint32_t first, std::uint32_t second, std::size_t mix)
        {
            const std::size_t mask = table.size() - 1;
            for (std::size_t slot = mix & mask;; slot = (slot + 1) & mask) {
                const Slot held = table[slot];
                if (held.number == 0) {
                    table[slot] = Slot{first, second, ++count};
                    if (std::size_t{count} * 2 > table.size())
                        grow();
                    return count;
                }
                if (held.first == first && held.second == second)
                    return held.number;
            }
        }

        void grow()
        {
            std::vector<Slot> larger(table.size() * 2);
            const std::size_t mask = larger.size() - 1;
            for (const Slot& held : table) {
                if (held.number == 0)
                    continue;
                std::size_t slot = mixOf(held.first, held.second) & mask;
                while (larger[slot].number != 0)
                    slot = (slot + 1) & mask;
                larger[slot] = held;
            }
            table = std::move(larger);
        }
    };

    std::array<TextPart, kParts> textParts;
    std::array<PairPart, kParts> pairParts;
    // The tables above are gone: no key can be interned any more.
    bool ended = false;

    void endInterning()
    {
        for (TextPart& part : textParts)
            part.table = std::vector<TextPart::Slot>();
        for (PairPart& part : pairParts)
            part.table = std::vector<PairPart::Slot>();
        ended = true;
    }

    static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    static std::size_t mixOf(std::uint32_t first, std::uint32_t second)
    {
        const std::uint64_t mixed = ((std::uint64_t{first} << 32) | second) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(mixed ^ (mixed >> 32));
    }

    // A table of at least twice `count` slots, all free, its room taken at
    // once and advised before it is filled.
    template <typename Slot>
    static void sizeTable(std::vector<Slot>& table, std::size_t count)
    {
        std::size_t size = table.size();
        while (size < count * 2)
            size *= 2;
        if (table.capacity() < size)
            table = {};
        reserveInHugePages(table, size);
        table.assign(size, {});
    }

    // Room for the keys of about `movements` movements without growing:
    // about two texts (its uuid, a sale correlation) and two pairs (its
    // business and loose keys) each; the others are shared.
    void reserve(std::size_t movements)
    {
        const std::size_t perPart = movements * 2 / kParts + 1;
        // Fresh pages are slow to touch: each part's are touched on a thread
        // of their own.
        const std::size_t partsATask = movements > kPrepareChunk ? 1 : kParts;
        forEachChunk(kParts, partsATask, [this, perPart](std::size_t first, std::size_t end) {
            for (std::size_t part = first; part < end; ++part) {
                textParts[part].reserve(perPart);
                pairParts[part].reserve(perPart);
            }
        });
    }

    // How far text and pair numbers go: the size of a table by key.
    std::size_t textNumbers() const
    {
        std::size_t most = 0;
        for (const TextPart& part : textParts)
            most = std::max(most, part.texts.size());
        return most * kParts;
    }
    std::size_t pairNumbers() const
    {
        std::uint32_t most = 0;
        for (const PairPart& part : pairParts)
            most = std::max(most, part.count);
        return (std::size_t{most} + 1) * kParts;
    }

    std::string_view text(std::uint32_t number) const
    {
        return textParts[number % kParts].text(number / kParts);
    }

    std::uint32_t intern(std::string_view key) { return key.empty() ? 0 : intern(key, hashOf(key)); }
    // `hash` is hashOf(key).
    std::uint32_t intern(std::string_view key, std::size_t hash)
    {
        if (key.empty())
            return 0;
        const std::size_t part = partOf(hash);
        return numberOf(textParts[part].intern(key, hash), part);
    }
    std::uint32_t internPair(std::uint32_t first, std::uint32_t second)
    {
        const std::size_t mix = mixOf(first, second);
        const std::size_t part = partOf(mix);
        return numberOf(pairParts[part].intern(first, second, mix), part);
    }
};

// One movement's record worked out as far as it goes without the key tables:
// its figures, and the texts it interns with their hashes. Made apart from
// the tables, so that many are made at once on other threads.
struct CompactStockMovements::Prepared {
    // A view into the movement's own text, or (`base` null) into the texts of
    // its chunk, which may still grow while it is prepared.
    struct Key {
        const char* base = nullptr;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::size_t hash = 0;
        std::string_view in(const std::string& texts) const
        {
            return std::string_view((base != nullptr ? base : texts.data()) + offset, length);
        }
    };
    enum Text : std::uint8_t {
        Uuid,        // trimmed as given
        Stable,      // read when it is not the uuid
        Product,     // normalised and valid, when none was known
        Counted,     // normalised and valid, when it is not the product
        Tail,        // what follows the bucket in the business key, without a stable key
        Correlation, // of a sale-like movement
        kTexts
    };
    std::array<Key, kTexts> keys;
    bool stableIsUuid = false;
    bool productKnown = false;
    bool countedIsProduct = false;
    bool saleLike = false;
    Record record;   // its figures and flags; the keys come with the interning
};

// A prepared movement on its way through the key tables: the keys its pairs
// are made of.
struct CompactStockMovements::Interning {
    // 0 without a valid product: the movement then has no pair key.
    std::uint32_t product = 0;
    std::uint32_t quantityImpact = 0;
    std::uint32_t bucket = 0;
    // What follows the bucket in its business key and, when pairable, its loose key.
    std::uint32_t tail = 0;
    std::uint32_t looseTail = 0;
    bool pairable = false;
};

// Buffers of one preparing thread, reused from movement to movement.
struct CompactStockMovements::TextRoom {
    std::string uuid;
    std::string reference;
    std::string motif;
    std::string product;
    std::string stable;
    std::string tail;
};

// Movements prepared and waiting for their keys, then the tables of the
// rules, one entry per key, reused from call to call: their room is touched
// again, not taken fresh.
struct CompactStockMovements::Scratch {
    // Prepared movements (the first preparedCount) and the texts they made,
    // a room per chunk: kept from window to window, as their pages are.
    std::vector<Prepared> prepared;
    std::size_t preparedCount = 0;
    std::vector<std::string> texts;
    // The text keys of the prepared movements, kTexts a movement; their
    // pairs' keys; and, by chunk then part, the keys each part interns.
    std::vector<std::uint32_t> textKeys;
    std::vector<Interning> interning;
    PartLists inPart;
    // The same for a movement appended alone.
    Prepared one;
    std::string oneText;
    TextRoom room;
    // Interned quantity texts by the quantity's bits, direct-mapped: a few
    // quantities make most movements, and writing one out costs more than
    // the rest of its keys. Cleared with the keys.
    struct Quantity {
        std::uint64_t bits = 0;
        std::uint32_t keyPlusOne = 0;
    };
    std::array<Quantity, 64> quantities{};

    std::vector<int> scores;
    // One table by key id, lent to one rule after another (the uuid copies,
    // the business-key copies, the loose echo lists), each filling it afresh:
    // at a million movements a table is about 15 MB, and fresh pages cost
    // far more than writing over pages already touched. A room taken is
    // taken in huge pages, for the same reason.
    std::vector<std::uint32_t> keySlots;
    std::vector<std::pair<qint64, std::uint32_t>> byDate;
    std::vector<std::pair<qint64, std::uint32_t>> byDateRoom;
    std::vector<std::uint8_t> holders;
    std::vector<std::uint8_t> bucketIndexed;
    // The echo indexes' own tables, one of each by part of the buckets, and
    // what each place of the date order ends with.
    std::vector<std::vector<CompactNearSlot>> nearSlots;
    std::vector<std::vector<SortedPlaces>> echoLists;
    std::vector<std::uint32_t> placeHolders;
    std::vector<bool> countedUuids;
    std::vector<double*> stockOf;
};

CompactStockMovements::CompactStockMovements(const std::vector<const StockMovement*>& movements)
    : CompactStockMovements(movements.size())
{
    m_movements = movements;
    appendInWindows(m_movements.size(), [this](std::size_t i) { return fieldsOf(*m_movements[i]); }, nullptr,
                    nullptr);
}

CompactStockMovements::CompactStockMovements(const std::vector<StockMovement>& movements)
    : CompactStockMovements(movements.size())
{
    m_movements.reserve(movements.size());
    for (const StockMovement& movement : movements)
        m_movements.push_back(&movement);
    appendInWindows(m_movements.size(), [this](std::size_t i) { return fieldsOf(*m_movements[i]); }, nullptr,
                    nullptr);
}

CompactStockMovements::CompactStockMovements(std::size_t expected)
    : m_keys(std::make_unique<Keys>()), m_scratch(std::make_unique<Scratch>())
{
    reserveTouchedInHugePages(m_records, expected);
    m_keys->reserve(expected);
}

CompactStockMovements::~CompactStockMovements() = default;

void CompactStockMovements::endAppending()
{
    m_keys->endInterning();
    Scratch& x = *m_scratch;
    // Emptied of their room, not only of their items.
    x.prepared = std::vector<Prepared>();
    x.preparedCount = 0;
    x.texts = std::vector<std::string>();
    x.textKeys = std::vector<std::uint32_t>();
    x.interning = std::vector<Interning>();
}

void CompactStockMovements::checkAppending() const
{
    if (m_keys->ended)
        throw std::logic_error("CompactStockMovements: a movement appended after endAppending");
}

void CompactStockMovements::append(const StockMovement& movement)
{
    add(fieldsOf(movement), std::nullopt);
}

std::uint32_t CompactStockMovements::uuidKey(std::uint32_t position) const
{
    return m_records[position].uuid;
}

std::string_view CompactStockMovements::keyText(std::uint32_t key) const
{
    return m_keys->text(key);
}

namespace {

// keyNorm of `text` into `out`, reusing its room.
void assignNormalised(std::string& out, std::string_view text)
{
    out.assign(keyTrimView(text));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
}

} // namespace

CompactStockMovements::Fields CompactStockMovements::fieldsOf(const StockMovement& movement)
{
    Fields f;
    if (movement.mouvementUuid)
        f.uuid = *movement.mouvementUuid;
    if (movement.reference)
        f.reference = *movement.reference;
    if (movement.motif)
        f.motif = *movement.motif;
    if (movement.productUuidResolved)
        f.resolvedProduct = *movement.productUuidResolved;
    f.productKeyCandidate = movement.productKeyCandidate;
    f.type = movement.type;
    f.quantity = movement.quantite;
    f.stockAvant = movement.stockAvant;
    f.stockApres = movement.stockApres;
    f.sortMillis = _stockMovementSortMillis(movement);
    return f;
}

void CompactStockMovements::append(const Fields& fields)
{
    add(fields, std::nullopt);
}

std::uint32_t CompactStockMovements::productKey(std::string_view normalisedProduct)
{
    checkAppending();
    return m_keys->intern(normalisedProduct);
}

void CompactStockMovements::append(const Fields& fields, std::uint32_t product)
{
    add(fields, product);
}

std::uint32_t CompactStockMovements::quantityKey(double quantity)
{
    const auto bits = std::bit_cast<std::uint64_t>(quantity);
    Scratch::Quantity& held = m_scratch->quantities[(bits ^ bits >> 29 ^ bits >> 52) % m_scratch->quantities.size()];
    if (held.keyPlusOne == 0 || held.bits != bits)
        held = Scratch::Quantity{bits, m_keys->intern(_stockMovementQuantityKey(quantity)) + 1};
    return held.keyPlusOne - 1;
}

namespace {

// keyNorm of `text`: a view into it when it is normalised already, as most
// texts are, else into `out`.
std::string_view normalisedView(std::string_view text, std::string& out)
{
    const std::string_view trimmed = keyTrimView(text);
    if (std::none_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return trimmed;
    assignNormalised(out, trimmed);
    return out;
}

} // namespace

void CompactStockMovements::prepare(const Fields& f, bool productKnown, Prepared& p, std::string& texts,
                                    TextRoom& room)
{
    const auto stored = [&texts](std::string_view text) {
        Prepared::Key key{nullptr, static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(text.size())};
        if (!text.empty()) {
            texts.append(text);
            key.hash = Keys::hashOf(text);
        }
        return key;
    };
    const std::string_view rawUuid = f.uuid.value_or(std::string_view());
    const std::string_view u = normalisedView(rawUuid, room.uuid);
    const std::string_view ref = normalisedView(f.reference.value_or(std::string_view()), room.reference);
    const std::string_view t = normalisedView(f.motif.value_or(std::string_view()), room.motif);
    const std::string_view impact = normalizedImpactOf(f.type);

    Record& r = p.record;
    r = Record{};
    r.impact = impact == "ENTREE" ? Impact::Entree : impact == "AJUSTEMENT" ? Impact::Ajustement : Impact::Sortie;
    // A text met twice in one movement (its uuid as its stable key and as
    // the tail of its keys, its product as the counted one) is interned once.
    const std::string_view trimmedUuid = keyTrimView(rawUuid);
    p.keys[Prepared::Uuid] = Prepared::Key{trimmedUuid.data(), 0, static_cast<std::uint32_t>(trimmedUuid.size()),
                           trimmedUuid.empty() ? 0 : Keys::hashOf(trimmedUuid)};
    assignStableUuidKey(room.stable, u);
    p.stableIsUuid = room.stable == trimmedUuid;
    p.keys[Prepared::Stable] = p.stableIsUuid ? Prepared::Key{} : stored(room.stable);
    p.productKnown = productKnown;
    p.keys[Prepared::Product] = Prepared::Key{};
    if (!productKnown) {
        assignNormalised(room.product, f.resolvedProduct ? *f.resolvedProduct : f.productKeyCandidate);
        if (validProductUuidText(room.product))
            p.keys[Prepared::Product] = stored(room.product);
    }
    // Without a stable key, the texts after the bucket in the business key.
    p.keys[Prepared::Tail] = Prepared::Key{};
    if (room.stable.empty()) {
        room.tail.clear();
        appendBusinessKeyTail(room.tail, f.stockAvant, f.stockApres, room.stable, ref, t);
        p.keys[Prepared::Tail] = stored(std::string_view(room.tail).substr(1));
    }
    // The candidate is often the resolved key itself: normalised once then.
    p.countedIsProduct = productKnown || (f.resolvedProduct && *f.resolvedProduct == f.productKeyCandidate);
    p.keys[Prepared::Counted] = Prepared::Key{};
    if (!p.countedIsProduct) {
        assignNormalised(room.product, f.productKeyCandidate);
        if (validProductUuidText(room.product))
            p.keys[Prepared::Counted] = stored(room.product);
    }
    r.score = qualityScoreOf(f.resolvedProduct, f.stockAvant, f.stockApres, u, ref, t);
    r.sortMillis = f.sortMillis;
    r.quantity = f.quantity;
    r.stockAvant = f.stockAvant;
    r.stockApres = f.stockApres;
    p.saleLike = saleLikeOf(f.uuid, f.reference, f.motif, impact);
    p.keys[Prepared::Correlation] = Prepared::Key{};
    if (p.saleLike) {
        p.keys[Prepared::Correlation] = stored(saleCorrelationOf(u, ref, t));
        r.localSaleUuid = u.starts_with("pos:sale:");
    }
}

template <typename KeyOf>
CompactStockMovements::Interning CompactStockMovements::internTexts(const Prepared& p, std::uint32_t knownProduct,
                                                                    const KeyOf& keyOf, Record& r)
{
    Interning in;
    r = p.record;
    r.uuid = keyOf(Prepared::Uuid);
    const std::uint32_t stable = p.stableIsUuid ? r.uuid : keyOf(Prepared::Stable);
    in.product = p.productKnown ? knownProduct : keyOf(Prepared::Product);
    r.countedProduct = p.countedIsProduct ? in.product : keyOf(Prepared::Counted);
    // "product|impact|quantity" as the pair (product, quantity and impact);
    // the texts after it in the business and loose keys as the pair (bucket,
    // that text): equal pairs exactly when the texts are equal, as no part of
    // the bucket holds a '|'. The impact takes the two low bits beside the
    // quantity's key (keys stay far below 2^30).
    if (in.product != 0) {
        in.quantityImpact = quantityKey(r.quantity) << 2 | static_cast<std::uint32_t>(r.impact);
        in.tail = stable != 0 ? stable : keyOf(Prepared::Tail);
        if (p.saleLike) {
            r.pairable = true;
            r.correlation = keyOf(Prepared::Correlation);
            in.looseTail = p.keys[Prepared::Correlation].length == 0 ? stable : r.correlation;
        }
    }
    if (!r.pairable)
        r.localSaleUuid = false;
    in.pairable = r.pairable;
    return in;
}

void CompactStockMovements::add(const Fields& fields, std::optional<std::uint32_t> knownProduct)
{
    checkAppending();
    Scratch& x = *m_scratch;
    Keys& keys = *m_keys;
    x.oneText.clear();
    prepare(fields, knownProduct.has_value(), x.one, x.oneText, x.room);
    Record& r = m_records.emplace_back();
    const auto keyOf = [&x, &keys](Prepared::Text text) {
        const Prepared::Key& key = x.one.keys[text];
        return key.length == 0 ? 0 : keys.intern(key.in(x.oneText), key.hash);
    };
    Interning in = internTexts(x.one, knownProduct.value_or(0), keyOf, r);
    if (in.product == 0)
        return;
    in.bucket = keys.internPair(in.product, in.quantityImpact);
    r.businessKey = keys.internPair(in.bucket, in.tail);
    if (r.pairable) {
        r.looseKey = keys.internPair(in.bucket, in.looseTail);
        r.bucket = in.bucket;
    }
}

void CompactStockMovements::prepareAll(std::size_t count, const std::function<Fields(std::size_t)>& fieldsAt,
                                       bool productKnown)
{
    Scratch& x = *m_scratch;
    // Every field of a prepared movement is written: the room is not cleared.
    if (x.prepared.size() < count)
        x.prepared.resize(count);
    x.preparedCount = count;
    const std::size_t chunks = (count + kPrepareChunk - 1) / kPrepareChunk;
    if (x.texts.size() < chunks)
        x.texts.resize(chunks);
    forEachChunk(count, kPrepareChunk, [&x, &fieldsAt, productKnown](std::size_t first, std::size_t end) {
        TextRoom room;
        std::string& texts = x.texts[first / kPrepareChunk];
        texts.clear();
        for (std::size_t i = first; i < end; ++i)
            prepare(fieldsAt(i), productKnown, x.prepared[i], texts, room);
    });
}

void CompactStockMovements::appendAll(std::size_t count, const std::function<Fields(std::size_t)>& fieldsAt,
                                      const std::function<std::uint32_t(std::size_t)>& productAt)
{
    appendInWindows(count, fieldsAt, &productAt, nullptr);
}

void CompactStockMovements::placeAll(std::size_t count, const std::function<Fields(std::size_t)>& fieldsAt,
                                     const std::function<std::uint32_t(std::size_t)>& productAt,
                                     const Positions& places)
{
    appendInWindows(count, fieldsAt, &productAt, &places);
}

void CompactStockMovements::appendInWindows(std::size_t count, const std::function<Fields(std::size_t)>& fieldsAt,
                                            const std::function<std::uint32_t(std::size_t)>* productAt,
                                            const Positions* places)
{
    checkAppending();
    constexpr std::size_t kWindow = 16 * kPrepareChunk;
    for (std::size_t first = 0; first < count; first += kWindow) {
        prepareAll(
            std::min(kWindow, count - first), [&fieldsAt, first](std::size_t i) { return fieldsAt(first + i); },
            productAt != nullptr);
        appendPrepared([productAt, first](std::size_t i) { return productAt != nullptr ? (*productAt)(first + i) : 0; },
                       places != nullptr ? places->data() + first : nullptr);
    }
}

void CompactStockMovements::appendPrepared(const std::function<std::uint32_t(std::size_t)>& productAt,
                                           const std::uint32_t* places)
{
    Scratch& x = *m_scratch;
    Keys& keys = *m_keys;
    const std::size_t count = x.preparedCount;
    // Each step gives each part of the tables the keys it interns, in the
    // order of the movements, then interns each part's keys on one thread,
    // all parts at once. Most of a key's cost is waiting for its table slot:
    // the slot of a key some keys ahead is fetched meanwhile.
    const bool apart = count > kPrepareChunk;
    const auto inEachPartOfKeys = [&x, apart](const auto& prefetch, const auto& intern) {
        inEachPart(kParts, apart, [&x, &prefetch, &intern](std::size_t part) {
            x.inPart.forEach(
                part, [&prefetch, part](std::uint32_t entry) { prefetch(part, entry); },
                [&intern, part](std::uint32_t entry) { intern(part, entry); });
        });
    };

    // The texts, kTexts entries a movement.
    x.textKeys.assign(count * Prepared::kTexts, 0);
    x.inPart.sortOut(count, kParts, [&x](std::size_t i, const auto& put) {
        const Prepared& p = x.prepared[i];
        for (std::size_t text = 0; text < Prepared::kTexts; ++text) {
            if (p.keys[text].length != 0)
                put(Keys::partOf(p.keys[text].hash), i * Prepared::kTexts + text);
        }
    });
    const auto keyAt = [&x](std::uint32_t entry) -> const Prepared::Key& {
        return x.prepared[entry / Prepared::kTexts].keys[entry % Prepared::kTexts];
    };
    inEachPartOfKeys(
        [&keys, &keyAt](std::size_t part, std::uint32_t entry) { keys.textParts[part].prefetch(keyAt(entry).hash); },
        [&x, &keys, &keyAt](std::size_t part, std::uint32_t entry) {
            const Prepared::Key& key = keyAt(entry);
            const std::string& texts = x.texts[entry / Prepared::kTexts / kPrepareChunk];
            x.textKeys[entry] = Keys::numberOf(keys.textParts[part].intern(key.in(texts), key.hash), part);
        });

    // The records in order, with what their pairs are made of.
    const std::size_t base = m_records.size();
    if (places == nullptr)
        m_records.resize(base + count);
    else if (count != 0)
        m_records.resize(std::max<std::size_t>(base, std::size_t{*std::max_element(places, places + count)} + 1));
    const auto recordAt = [this, base, places](std::size_t i) -> Record& {
        return m_records[places != nullptr ? places[i] : base + i];
    };
    if (x.interning.size() < count)
        x.interning.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto keyOf = [&x, i](Prepared::Text text) { return x.textKeys[i * Prepared::kTexts + text]; };
        x.interning[i] = internTexts(x.prepared[i], productAt(i), keyOf, recordAt(i));
    }

    // The buckets, then the business and loose keys (entries 2i and 2i + 1).
    x.inPart.sortOut(count, kParts, [&x](std::size_t i, const auto& put) {
        const Interning& in = x.interning[i];
        if (in.product != 0)
            put(Keys::partOf(Keys::mixOf(in.product, in.quantityImpact)), i);
    });
    inEachPartOfKeys(
        [&x, &keys](std::size_t part, std::uint32_t i) {
            keys.pairParts[part].prefetch(Keys::mixOf(x.interning[i].product, x.interning[i].quantityImpact));
        },
        [&x, &keys](std::size_t part, std::uint32_t i) {
            Interning& in = x.interning[i];
            const std::size_t mix = Keys::mixOf(in.product, in.quantityImpact);
            in.bucket = Keys::numberOf(keys.pairParts[part].intern(in.product, in.quantityImpact, mix), part);
        });
    const auto pairAt = [&x](std::uint32_t entry) {
        const Interning& in = x.interning[entry / 2];
        return std::pair{in.bucket, entry % 2 == 0 ? in.tail : in.looseTail};
    };
    x.inPart.sortOut(count, kParts, [&x, &pairAt](std::size_t i, const auto& put) {
        const Interning& in = x.interning[i];
        if (in.product == 0)
            return;
        for (std::size_t entry = 2 * i; entry < 2 * i + (in.pairable ? 2 : 1); ++entry) {
            const auto [first, second] = pairAt(static_cast<std::uint32_t>(entry));
            put(Keys::partOf(Keys::mixOf(first, second)), entry);
        }
    });
    inEachPartOfKeys(
        [&keys, &pairAt](std::size_t part, std::uint32_t entry) {
            const auto [first, second] = pairAt(entry);
            keys.pairParts[part].prefetch(Keys::mixOf(first, second));
        },
        [&x, &keys, &pairAt, &recordAt](std::size_t part, std::uint32_t entry) {
            const auto [first, second] = pairAt(entry);
            const std::uint32_t key =
                Keys::numberOf(keys.pairParts[part].intern(first, second, Keys::mixOf(first, second)), part);
            Record& r = recordAt(entry / 2);
            if (entry % 2 == 0) {
                r.businessKey = key;
            } else {
                r.looseKey = key;
                r.bucket = x.interning[entry / 2].bucket;
            }
        });
    x.preparedCount = 0;
}

std::size_t CompactStockMovements::size() const
{
    return m_records.size();
}

const StockMovement& CompactStockMovements::movement(std::uint32_t position) const
{
    return *m_movements[position];
}

CompactStockMovements::Positions CompactStockMovements::allPositions() const
{
    Positions all(m_records.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint32_t>(i);
    return all;
}

CompactStockMovements::Positions CompactStockMovements::bestCopies(const Positions& sequence, std::size_t keyCount,
                                                                   std::uint32_t Record::*key, Positions& keyless) const
{
    Scratch& x = *m_scratch;
    const std::size_t count = sequence.size();
    const std::size_t parts = count > 4 * kPrepareChunk ? kParts : 1;
    // Each key's first place in `sequence`, and at that place the copy kept
    // so far (kKeyless at the places of movements without a key).
    constexpr std::uint32_t kKeyless = kNoSlot - 1;
    assignInHugePages(x.keySlots, keyCount, kNoSlot);
    std::vector<std::uint32_t>& kept = x.placeHolders;
    assignInHugePages(kept, count, kNoSlot);
    x.inPart.sortOut(count, parts, [&](std::size_t place, const auto& put) {
        const std::uint32_t k = m_records[sequence[place]].*key;
        if (k == 0)
            kept[place] = kKeyless;
        else
            put(partOfKey(k, parts), place);
    });
    inEachPart(parts, true, [&](std::size_t part) {
        x.inPart.forEach(
            part, [](std::uint32_t) {},
            [&](std::uint32_t place) {
                const std::uint32_t position = sequence[place];
                std::uint32_t& firstPlace = x.keySlots[m_records[position].*key];
                if (firstPlace == kNoSlot) {
                    firstPlace = place;
                    kept[place] = position;
                } else if (x.scores[position] > x.scores[kept[firstPlace]]) {
                    kept[firstPlace] = position;
                }
            });
    });
    Positions out;
    out.reserve(count);
    for (std::size_t place = 0; place < count; ++place) {
        if (kept[place] == kKeyless)
            keyless.push_back(sequence[place]);
        else if (kept[place] != kNoSlot)
            out.push_back(kept[place]);
    }
    return out;
}

CompactStockMovements::Positions CompactStockMovements::dedupe(const Positions& positions) const
{
    // Only the scores at `positions` are read: the rest need not be reset.
    std::vector<int>& scores = m_scratch->scores;
    reserveInHugePages(scores, m_records.size());
    scores.resize(m_records.size());
    for (std::uint32_t position : positions)
        scores[position] = m_records[position].score;
    // One copy per uuid, then one per business key; the two passes take the
    // key table in turn.
    Positions withoutUuid;
    Positions byUuid = bestCopies(positions, m_keys->textNumbers(), &Record::uuid, withoutUuid);
    byUuid.insert(byUuid.end(), withoutUuid.begin(), withoutUuid.end());
    Positions result;
    Positions byBusinessKey = bestCopies(byUuid, m_keys->pairNumbers(), &Record::businessKey, result);
    result.insert(result.end(), byBusinessKey.begin(), byBusinessKey.end());
    if (result.size() < 2)
        return result;
    return collapse(result);
}

namespace {

// The places of the collapse result under each loose echo key and, within
// each (product, type, quantity) bucket, each tolerance slot of stockApres: a
// current movement looks in the slot of its stockAvant and both neighbours,
// then checks the real distance. Key ids are dense: loose keys index a flat
// table (a loose key begins with its bucket, so it names one bucket alone);
// (bucket, slot) pairs sit in one open-addressing table, with no allocation
// per bucket.
class CompactEchoIndex {
public:
    using NearSlot = CompactNearSlot;

    // `listOfLoose`, `bucketIndexed`, `nearSlots` and `lists` are room lent
    // for the call, the first two by key, filled (kNoSlot, 0) and shared with
    // the indexes of other buckets; `expected` is how many places may be
    // indexed, so that the tables are sized once instead of grown (each
    // growth took fresh pages).
    CompactEchoIndex(std::size_t expected, std::vector<std::uint32_t>& listOfLoose,
                     std::vector<std::uint8_t>& bucketIndexed, std::vector<NearSlot>& nearSlots,
                     std::vector<SortedPlaces>& lists)
        : m_listOfLoose(listOfLoose), m_bucketIndexed(bucketIndexed), m_near(nearSlots), m_lists(lists)
    {
        assignInHugePages(m_near, std::bit_ceil(std::max<std::size_t>(1024, expected * 2 + 2)), NearSlot{});
        m_lists.clear();
        reserveInHugePages(m_lists, expected * 2);
    }

    SortedPlaces& loose(std::uint32_t key)
    {
        std::uint32_t& list = m_listOfLoose[key];
        if (list == kNoSlot) {
            list = static_cast<std::uint32_t>(m_lists.size());
            m_lists.emplace_back();
        }
        return m_lists[list];
    }
    SortedPlaces& near(std::uint32_t bucket, double slot)
    {
        m_bucketIndexed[bucket] = 1;
        // -0 and 0 name one slot, as they compare equal.
        slot += 0.0;
        NearSlot& held = m_near[probe(bucket, slot)];
        if (held.list == 0) {
            held = NearSlot{slot, bucket, static_cast<std::uint32_t>(m_lists.size() + 1)};
            SortedPlaces& list = m_lists.emplace_back();
            if (++m_nearCount * 2 > m_near.size())
                growNear();
            return list;
        }
        return m_lists[held.list - 1];
    }
    const SortedPlaces* findLoose(std::uint32_t key) const
    {
        return m_listOfLoose[key] == kNoSlot ? nullptr : &m_lists[m_listOfLoose[key]];
    }
    // Whether any slot of the bucket was indexed.
    bool indexed(std::uint32_t bucket) const { return m_bucketIndexed[bucket] != 0; }
    const SortedPlaces* findNear(std::uint32_t bucket, double slot) const
    {
        const NearSlot& held = m_near[probe(bucket, slot + 0.0)];
        return held.list == 0 ? nullptr : &m_lists[held.list - 1];
    }

private:
    static std::size_t mixOf(std::uint32_t bucket, double slot)
    {
        const std::uint64_t mixed =
            (std::bit_cast<std::uint64_t>(slot) ^ (std::uint64_t{bucket} << 20)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(mixed ^ (mixed >> 32));
    }
    // The slot of (bucket, slot), or the free one where it would go. NaN,
    // equal to nothing, ends on a free slot (the table is at most half full).
    std::size_t probe(std::uint32_t bucket, double slot) const
    {
        const std::size_t mask = m_near.size() - 1;
        std::size_t at = mixOf(bucket, slot) & mask;
        while (m_near[at].list != 0 && !(m_near[at].bucket == bucket && m_near[at].slot == slot))
            at = (at + 1) & mask;
        return at;
    }
    void growNear()
    {
        std::vector<NearSlot> held = std::move(m_near);
        m_near.assign(held.size() * 2, NearSlot{});
        for (const NearSlot& entry : held) {
            if (entry.list != 0)
                m_near[probe(entry.bucket, entry.slot)] = entry;
        }
    }
    // Loose key -> its list's place in m_lists, kNoSlot for none yet.
    std::vector<std::uint32_t>& m_listOfLoose;
    std::vector<std::uint8_t>& m_bucketIndexed;
    // (bucket, floor(stockApres / 1e-6)) -> list; at most half full.
    std::vector<NearSlot>& m_near;
    std::size_t m_nearCount = 0;
    std::vector<SortedPlaces>& m_lists;
};

} // namespace

CompactStockMovements::Positions CompactStockMovements::collapse(const Positions& positions) const
{
    if (positions.size() < 2)
        return positions;
    Scratch& x = *m_scratch;
    // A stable sort by date: the place in `positions` breaks ties.
    std::vector<std::pair<qint64, std::uint32_t>>& byDate = x.byDate;
    reserveInHugePages(byDate, positions.size());
    byDate.resize(positions.size());
    for (std::uint32_t i = 0; i < positions.size(); ++i)
        byDate[i] = {m_records[positions[i]].sortMillis, i};
    sortInChunks(byDate, x.byDateRoom);

    // A bucket or loose key held by one pairable movement alone cannot pair it
    // with another (a loose key begins with its bucket): such a key is never
    // indexed nor looked for. How many hold each key, 2 standing for more.
    std::vector<std::uint8_t>& holders = x.holders;
    assignInHugePages(holders, m_keys->pairNumbers(), std::uint8_t{0});
    std::size_t pairable = 0;
    for (const std::uint32_t position : positions) {
        const Record& r = m_records[position];
        if (r.pairable) {
            ++pairable;
            holders[r.bucket] = std::min<std::uint8_t>(holders[r.bucket] + 1, 2);
            holders[r.looseKey] = std::min<std::uint8_t>(holders[r.looseKey] + 1, 2);
        }
    }

    // Only movements of one bucket pair with each other: the buckets are
    // shared among parts, each part's movements collapsed apart (on the
    // thread pool, when there are many), in date order. Every movement that
    // is not replaced keeps its place in the date order, where the one that
    // replaces it goes: `at` holds what each place ends with.
    const std::size_t parts = pairable > 4 * kPrepareChunk ? kParts : 1;
    std::vector<std::uint32_t>& at = x.placeHolders;
    reserveInHugePages(at, byDate.size());
    at.resize(byDate.size());
    x.inPart.sortOut(byDate.size(), parts, [&](std::size_t k, const auto& put) {
        const std::uint32_t position = positions[byDate[k].second];
        const Record& r = m_records[position];
        if (r.pairable && holders[r.bucket] == 2) {
            at[k] = kNoSlot;
            put(partOfKey(r.bucket, parts), k);
        } else {
            at[k] = position;
        }
    });
    // Tables by key, each key written by the part of its bucket alone.
    assignInHugePages(x.keySlots, m_keys->pairNumbers(), kNoSlot);
    assignInHugePages(x.bucketIndexed, m_keys->pairNumbers(), std::uint8_t{0});
    if (x.nearSlots.size() < parts)
        x.nearSlots.resize(parts);
    if (x.echoLists.size() < parts)
        x.echoLists.resize(parts);
    inEachPart(parts, true, [this, &positions](std::size_t part) { collapsePart(part, positions); });

    Positions result;
    result.reserve(at.size());
    for (const std::uint32_t position : at) {
        if (position != kNoSlot)
            result.push_back(position);
    }
    return result;
}

void CompactStockMovements::collapsePart(std::size_t part, const Positions& positions) const
{
    Scratch& x = *m_scratch;
    const std::size_t count = x.inPart.count(part);
    CompactEchoIndex echoes(count, x.keySlots, x.bucketIndexed, x.nearSlots[part], x.echoLists[part]);
    const std::vector<std::uint8_t>& holders = x.holders;
    const auto shared = [&holders](std::uint32_t key) { return holders[key] == 2; };
    // The movement at each place of this part, and the place (in the date
    // order of all) it took.
    Positions result;
    Positions placeOf;
    result.reserve(count);
    placeOf.reserve(count);
    const auto pairsWith = [](const Record& previous, const Record& current) {
        const bool echo = previous.looseKey == current.looseKey
            || (previous.bucket == current.bucket
                && std::abs(previous.stockApres - current.stockAvant) < kCompactEchoTolerance);
        const bool distinctSales =
            previous.localSaleUuid && current.localSaleUuid && previous.correlation != current.correlation;
        return echo && !distinctSales;
    };
    const auto index = [&](std::size_t place, bool insert) {
        const Record& entry = m_records[result[place]];
        if (shared(entry.looseKey)) {
            SortedPlaces& loose = echoes.loose(entry.looseKey);
            insert ? insertSortedPlace(loose, place) : eraseSortedPlace(loose, place);
        }
        if (std::isfinite(entry.stockApres)) {
            SortedPlaces& near = echoes.near(entry.bucket, compactToleranceSlot(entry.stockApres));
            insert ? insertSortedPlace(near, place) : eraseSortedPlace(near, place);
        }
    };
    // The latest place of the result the current movement pairs with.
    const auto latestMatch = [&](const Record& current) -> std::optional<std::size_t> {
        PlaceLists lists;
        if (const SortedPlaces* loose = shared(current.looseKey) ? echoes.findLoose(current.looseKey) : nullptr)
            lists.add(loose);
        if (echoes.indexed(current.bucket)) {
            const double slot = compactToleranceSlot(current.stockAvant);
            for (const double near : {slot - 1, slot, slot + 1}) {
                if (const SortedPlaces* found = echoes.findNear(current.bucket, near))
                    lists.add(found);
            }
        }
        return latestPlaceWhere(lists, [&](std::size_t place) { return pairsWith(m_records[result[place]], current); });
    };

    x.inPart.forEach(part, [](std::uint32_t) {}, [&](std::uint32_t k) {
        const std::uint32_t position = positions[x.byDate[k].second];
        const Record& current = m_records[position];
        const std::optional<std::size_t> match = latestMatch(current);
        if (!match) {
            result.push_back(position);
            placeOf.push_back(k);
            index(result.size() - 1, true);
            return;
        }
        // On equal scores the later movement wins.
        if (current.score >= m_records[result[*match]].score) {
            index(*match, false);
            result[*match] = position;
            index(*match, true);
        }
    });
    for (std::size_t place = 0; place < result.size(); ++place)
        x.placeHolders[placeOf[place]] = result[place];
}

StockResult CompactStockMovements::totals(const Positions& deduped) const
{
    StockResult result;
    std::vector<bool>& counted = m_scratch->countedUuids;
    counted.assign(m_keys->textNumbers(), false);
    std::vector<double*>& stockOf = m_scratch->stockOf;
    assignInHugePages(stockOf, m_keys->textNumbers(), static_cast<double*>(nullptr));
    for (std::uint32_t position : deduped) {
        const Record& r = m_records[position];
        if (r.countedProduct == 0)
            continue;
        if (r.uuid != 0 && counted[r.uuid])
            continue;
        double*& stock = stockOf[r.countedProduct];
        if (stock == nullptr)
            stock = &result.stockByProductUuid[std::string(m_keys->text(r.countedProduct))];
        if (r.impact == Impact::Entree)
            *stock += r.quantity;
        else if (r.impact == Impact::Ajustement)
            *stock = r.stockApres;
        else
            *stock -= r.quantity;
        if (r.uuid != 0)
            counted[r.uuid] = true;
    }
    return result;
}
