/*
 * Packs a stock movement fact into one byte string and reads it back as views into that string.
 * The layout is a format byte, a date kind byte, three 8-byte numbers, 8 more bytes for a real or
 * whole date, then nine texts in Slot order and a tenth for a text or other date. Writer and
 * Reader both number the texts as they go, and a repeated text is stored as the number of an
 * earlier one, so pack and unpack must handle the texts in the same order.
 */
#include "core/db/packed_movement_fact.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// unpack refuses a value whose first byte differs from this. Nothing in the layout names its
// fields, so a changed layout under the same number would be misread instead of refused.
constexpr unsigned char kFormat = 1;

// The texts of a fact, in the order they are packed.
enum Slot : std::size_t {
    LocalId,
    MovementUuid,
    SaleMovementUuid,
    SaleLocalId,
    SaleUuid,
    Reference,
    Motif,
    Type,
    StoredProduct,
    DateText,
    // Writer and Reader size their slot arrays by this and index them without a check, so a text
    // added to the format needs a slot of its own here.
    SlotCount
};

using Kind = StockMovementFactView::Date::Kind;

// A text is one number and maybe its bytes: 0 when absent, 2k + 1 when it is
// the k-th text again, 2 (length + 1) followed by the bytes otherwise.
class Writer {
public:
    explicit Writer(std::string& out) : m_out(out) {}

    void byte(unsigned char value) { m_out.push_back(static_cast<char>(value)); }

    // Shifting puts the low byte first on any machine: 0x0102 is written as 02 01 and six zero
    // bytes.
    void bits(std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i)
            byte(static_cast<unsigned char>(value >> (8 * i)));
    }

    // If the first two texts are both "ab", the first is written as 6, which is 2 * (2 + 1), and
    // its two bytes; the second is only 1, which is 2 * 0 + 1. The views are kept for later
    // comparisons, so the strings behind them must live until the last text is written.
    void text(std::optional<std::string_view> text)
    {
        // Absent texts take a number too, as they do in Reader::next; otherwise later references
        // would point at the wrong text.
        const std::size_t slot = m_count++;
        m_slots[slot] = text;
        if (!text) {
            count(0);
            return;
        }
        // An empty text skips the search, since its own form, the single byte 2, is as short as a
        // reference can be.
        for (std::size_t earlier = 0; earlier < slot && !text->empty(); ++earlier) {
            if (m_slots[earlier] == text) {
                count(2 * earlier + 1);
                return;
            }
        }
        count(2 * (text->size() + 1));
        m_out.append(*text);
    }

private:
    // Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC
    // 02.
    void count(std::uint64_t value)
    {
        while (value >= 0x80) {
            byte(static_cast<unsigned char>(value | 0x80));
            value >>= 7;
        }
        byte(static_cast<unsigned char>(value));
    }

    std::string& m_out;
    std::array<std::optional<std::string_view>, SlotCount> m_slots;
    std::size_t m_count = 0;
};

// Reads what Writer wrote; any byte out of place makes the whole value unreadable.
class Reader {
public:
    explicit Reader(std::string_view in) : m_in(in) {}

    bool byte(unsigned char& value)
    {
        if (m_at >= m_in.size())
            return false;
        value = static_cast<unsigned char>(m_in[m_at++]);
        return true;
    }

    bool bits(std::uint64_t& value)
    {
        // m_at never passes the end, so the subtraction cannot wrap.
        if (m_in.size() - m_at < 8)
            return false;
        std::memcpy(&value, m_in.data() + m_at, 8);
        m_at += 8;
        if constexpr (std::endian::native == std::endian::big)
            value = __builtin_bswap64(value);
        return true;
    }

    bool real(double& value)
    {
        std::uint64_t read = 0;
        if (!bits(read))
            return false;
        value = std::bit_cast<double>(read);
        return true;
    }

    // The next text; `optional`: it may be absent.
    bool text(bool optional, std::optional<std::string_view>& value)
    {
        std::string_view read;
        bool absent = false;
        if (!next(read, absent) || (absent && !optional))
            return false;
        value = absent ? std::nullopt : std::optional<std::string_view>(read);
        return true;
    }

    bool text(std::string_view& value)
    {
        bool absent = false;
        return next(value, absent) && !absent;
    }

    bool atEnd() const { return m_at == m_in.size(); }

private:
    // The next text into `value` (kept in a local first: read back from the
    // caller's optional, it cost a stall per text), or `absent`.
    bool next(std::string_view& value, bool& absent)
    {
        const std::size_t slot = m_count++;
        std::uint64_t read = 0;
        if (!count(read))
            return false;
        absent = read == 0;
        if (absent)
            return true;
        std::string_view text;
        if (read % 2 == 1) {
            const std::uint64_t earlier = read / 2;
            // A reference may only point back, to a slot that held a text. Testing against the
            // slot number first also keeps the shift in range when the count read is huge.
            if (earlier >= slot || (m_present & (1u << earlier)) == 0)
                return false;
            text = m_slots[earlier];
        } else {
            // Here the count is even and not 0, so at least 2, and the size cannot wrap below 0: 6
            // gives 2 bytes, 2 gives an empty text.
            const std::uint64_t size = read / 2 - 1;
            if (size > m_in.size() - m_at)
                return false;
            text = std::string_view(m_in.data() + m_at, size);
            m_at += size;
        }
        m_slots[slot] = text;
        m_present |= 1u << slot;
        value = text;
        return true;
    }

    bool count(std::uint64_t& value)
    {
        // Nearly every count is one byte.
        if (m_at < m_in.size() && static_cast<unsigned char>(m_in[m_at]) < 0x80) {
            value = static_cast<unsigned char>(m_in[m_at++]);
            return true;
        }
        value = 0;
        // Ten bytes at most, with shifts from 0 to 63; a count that still continues after the
        // tenth is refused.
        for (int shift = 0; shift < 64; shift += 7) {
            unsigned char part = 0;
            if (!byte(part))
                return false;
            value |= std::uint64_t{part & 0x7Fu} << shift;
            if ((part & 0x80) == 0)
                return true;
        }
        return false;
    }

    std::string_view m_in;
    std::size_t m_at = 0;
    std::array<std::string_view, SlotCount> m_slots;
    // Which slots hold a text (not absent).
    std::uint32_t m_present = 0;
    std::size_t m_count = 0;
};

// The view points into the string held by the optional, which must outlive it.
std::optional<std::string_view> viewOf(const std::optional<std::string>& text)
{
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

} // namespace

std::string PackedMovementFact::pack(const StockMovementFact& fact)
{
    // The date as StockMovementFactView::kept keeps it: a whole number that
    // JSON reads as unsigned goes as its text, so that it reads back as it was.
    const Json& date = fact.date;
    Kind kind = Kind::Absent;
    std::string dateText;
    if (date.is_string()) {
        kind = Kind::Text;
        dateText = date.get_ref<const std::string&>();
    } else if (date.is_number_float()) {
        kind = Kind::Real;
    } else if (date.is_number_integer() && !date.is_number_unsigned()) {
        kind = Kind::Whole;
    } else if (!date.is_null()) {
        // Booleans, arrays and objects land here as well. An unsigned 1700 is kept as the text
        // 1700, while a signed one goes as Whole in 8 bytes.
        kind = Kind::Other;
        dateText = date.dump();
    }

    std::string out;
    // Only a hint: the fixed part takes at most 34 bytes, and the string still grows when the
    // counts and the texts left out of the sum need more.
    out.reserve(64 + fact.localId.size() + fact.movementUuid.size() + fact.saleMovementUuid.size()
                + fact.saleLocalId.size() + fact.saleUuid.size() + fact.storedProduct.size() + dateText.size());
    Writer writer(out);
    writer.byte(kFormat);
    writer.byte(static_cast<unsigned char>(kind));
    writer.bits(std::bit_cast<std::uint64_t>(fact.quantity));
    writer.bits(std::bit_cast<std::uint64_t>(fact.stockAvant));
    writer.bits(std::bit_cast<std::uint64_t>(fact.stockApres));
    if (kind == Kind::Real)
        writer.bits(std::bit_cast<std::uint64_t>(date.get<double>()));
    else if (kind == Kind::Whole)
        writer.bits(static_cast<std::uint64_t>(date.get<std::int64_t>()));
    writer.text(fact.localId);
    writer.text(fact.movementUuid);
    writer.text(fact.saleMovementUuid);
    writer.text(fact.saleLocalId);
    writer.text(fact.saleUuid);
    writer.text(viewOf(fact.reference));
    writer.text(viewOf(fact.motif));
    writer.text(fact.type);
    writer.text(fact.storedProduct);
    if (kind == Kind::Text || kind == Kind::Other)
        writer.text(dateText);
    return out;
}

bool PackedMovementFact::unpack(std::string_view packed, StockMovementFactView& view)
{
    Reader reader(packed);
    unsigned char format = 0;
    unsigned char kind = 0;
    // The kind is checked before it is cast, so the branches below only see values up to
    // Kind::Other.
    if (!reader.byte(format) || format != kFormat || !reader.byte(kind) || kind > static_cast<int>(Kind::Other))
        return false;
    // Clears what an earlier row may have left in a reused view, since only the fields of the
    // current kind are filled below.
    view.date = {};
    view.date.kind = static_cast<Kind>(kind);
    if (!reader.real(view.quantity) || !reader.real(view.stockAvant) || !reader.real(view.stockApres))
        return false;
    if (view.date.kind == Kind::Real && !reader.real(view.date.real))
        return false;
    std::uint64_t whole = 0;
    if (view.date.kind == Kind::Whole) {
        if (!reader.bits(whole))
            return false;
        view.date.whole = static_cast<std::int64_t>(whole);
    }
    // && runs left to right and stops at the first failure, which fixes the reading order to the
    // one pack writes.
    const bool texts = reader.text(view.localId) && reader.text(view.movementUuid)
        && reader.text(view.saleMovementUuid) && reader.text(view.saleLocalId) && reader.text(view.saleUuid)
        && reader.text(true, view.reference) && reader.text(true, view.motif) && reader.text(view.type)
        && reader.text(view.storedProduct);
    if (!texts)
        return false;
    if ((view.date.kind == Kind::Text || view.date.kind == Kind::Other) && !reader.text(view.date.text))
        return false;
    // Bytes left over mean that pack did not write this value, even though each field could be
    // read.
    return reader.atEnd();
}
