#include "core/rebuild/movement_row_resolution.h"

#include "core/db/packed_movement_fact.h"
#include "core/stock/stock_calculator_service.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"

#include <QCoro/QCoroFuture>
#include <QDate>
#include <QTime>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

using Lookup = MovementRowResolution::Lookup;
using Fault = MovementRowResolution::MovementRow::Fault;

// The canonical product uuid of a stored product text and its number, none
// when no product is known under it.
std::optional<std::pair<std::string, std::uint32_t>> canonicalOfStored(std::string_view storedProduct,
                                                                       const Lookup& lookup)
{
    if (!validProductUuidText(storedProduct))
        return std::nullopt;
    std::string target = keyLower(storedProduct);
    if (const auto alias = lookup.aliases.find(target); alias != lookup.aliases.end())
        target = alias->second;
    const auto known = lookup.known.find(target);
    if (known == lookup.known.end())
        return std::nullopt;
    return std::pair(std::move(target), known->second);
}

// The instant of "YYYY-MM-DDTHH:MM:SS.mmmZ" when that is all the text
// holds and names a real date and time; none otherwise.
std::optional<qint64> plainUtcMillis(std::string_view t)
{
    if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':'
        || t[19] != '.' || t[23] != 'Z')
        return std::nullopt;
    bool digits = true;
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            digits = digits && t[i] >= '0' && t[i] <= '9';
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    const int ms = number(20, 3);
    if (!digits || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, ms))
        return std::nullopt;
    constexpr qint64 kEpochJulianDay = 2440588;
    return (QDate(year, month, day).toJulianDay() - kEpochJulianDay) * 86400000
        + ((hour * 60 + minute) * 60 + second) * qint64(1000) + ms;
}

// Why a row is kept out of stock (None when it is usable).
Fault faultOf(const StockMovementFactView& row)
{
    if (row.movementUuid.empty())
        return Fault::MissingUuid;
    // A zero adjustment is a real count (stock set to its stock_apres).
    const bool zeroAdjustment = row.quantity == 0 && normalizedImpactOf(row.type) == "AJUSTEMENT";
    if (row.quantity <= 0 && !zeroAdjustment)
        return Fault::InvalidQuantity;
    if (row.movementUuid.starts_with("legacy-"))
        return Fault::LegacyUuid;
    return Fault::None;
}

} // namespace

MovementRowResolution::MovementRowResolution(std::shared_ptr<MovementRecordStream> records)
    : m_records(std::move(records))
{
}

MovementRowResolution::~MovementRowResolution()
{
    abandon();
}

void MovementRowResolution::read(MovementRow* first, std::size_t count)
{
    if (count == 0)
        return;
    const std::lock_guard lock(m_mutex);
    if (m_abandoned)
        return;
    m_batches.push_back(Batch{first, count, {}});
    if (m_lookup)
        launch(m_batches.back());
}

void MovementRowResolution::start(std::shared_ptr<const Lookup> lookup)
{
    const std::lock_guard lock(m_mutex);
    m_lookup = std::move(lookup);
    if (m_abandoned)
        return;
    for (Batch& batch : m_batches)
        launch(batch);
}

void MovementRowResolution::launch(Batch& batch)
{
    batch.done = QtConcurrent::run([this, first = batch.first, count = batch.count, lookup = m_lookup] {
        resolve(first, count, *lookup, [this](std::string_view text) {
            const std::lock_guard lock(m_keptMutex);
            return m_kept.keep(text);
        });
        if (m_records)
            m_records->resolved(first, count);
    });
}

void MovementRowResolution::abandon()
{
    std::vector<QFuture<void>> underWay;
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
        for (const Batch& batch : m_batches)
            underWay.push_back(batch.done);
    }
    for (QFuture<void>& done : underWay)
        done.waitForFinished();
    if (m_records)
        m_records->abandon();
}

QCoro::Task<TextArena> MovementRowResolution::finished()
{
    // Read and started: no batch is added or launched any more.
    std::exception_ptr failure;
    for (Batch& batch : m_batches) {
        try {
            co_await QFuture<void>(batch.done);
            batch.done.waitForFinished();
        } catch (...) { // thrown once every batch has ended
            failure = failure ? failure : std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(m_kept);
}

void MovementRowResolution::resolve(MovementRow* first, std::size_t count, const Lookup& lookup,
                                    const std::function<std::string_view(std::string_view)>& keep)
{
    // A product's rows share its stored text: each text is resolved once a
    // batch. The canonical uuid is most often the stored text itself.
    std::unordered_map<std::string_view, std::pair<std::string_view, std::uint32_t>> canonicalByStored;
    for (MovementRow* row = first; row != first + count; ++row) {
        StockMovementFactView fact;
        if (!PackedMovementFact::unpack(row->fact.fields, fact)) {
            row->fault = Fault::Unjudged;
            continue;
        }
        const auto [found, added] = canonicalByStored.try_emplace(fact.storedProduct);
        if (added) {
            if (const auto canonical = canonicalOfStored(fact.storedProduct, lookup)) {
                const auto& [text, number] = *canonical;
                found->second = {text == fact.storedProduct ? fact.storedProduct : keep(text), number};
            }
        }
        std::tie(row->canonical, row->product) = found->second;
        row->namesItself = row->canonical == fact.movementUuid;
        const std::optional<qint64> millis =
            fact.date.kind == StockMovementFactView::Date::Kind::Text ? plainUtcMillis(fact.date.text) : std::nullopt;
        row->plainUtcDate = millis.has_value();
        row->plainUtcMillis = millis.value_or(0);
        try {
            row->fault = faultOf(fact);
        } catch (const std::exception&) { // one bad row never stops the snapshot
            row->fault = Fault::Unjudged;
        }
    }
}
