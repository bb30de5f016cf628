#pragma once

#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/utils/json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Reads the rows of one resource (stock movements above all, a million rows on
// a busy counter) without holding them whole: row ids first, then pages of
// rows whose payloads are decoded and reduced, off the user-interface thread,
// to what the caller keeps. Same rows and order as
// LocalDatabase::getEntitiesByResource: oldest first, demo rows only while the
// demo workspace is active and only the others otherwise.
class LeanMovementReader final {
public:
    static constexpr std::size_t kPageSize = 2000;
    // Pages read ahead of the oldest one still being decoded.
    static constexpr std::size_t kPagesInFlight = 6;

    struct RawRow {
        std::optional<std::string> syncStatus;
        std::string payloadText;
        std::int64_t rowId = 0;
        // The row's `id` and `entity_uuid` columns; absent when null.
        std::optional<std::string> localId;
        std::optional<std::string> entityUuid;
        // The row's `created_at` column; absent when null.
        std::optional<std::string> createdAt;
    };

    // `reduce` runs on a background thread: it must only read its argument. A
    // row it gives nothing for is left out. A database error reaches the caller.
    template <typename T>
    static QCoro::Task<std::vector<T>> read(LocalDatabase& db, QString resource,
                                            std::function<std::optional<T>(const Json& payload)> reduce);
    // The same, the reducer also seeing the row's columns.
    template <typename T>
    static QCoro::Task<std::vector<T>> readRows(LocalDatabase& db, QString resource,
                                                std::function<std::optional<T>(const RawRow& row, const Json& payload)> reduce);

    // The row ids of the resource in reading order.
    static QCoro::Task<std::vector<std::int64_t>> rowIds(LocalDatabase& db, QString resource);
    // The rows of those ids, in the same order; ids gone meanwhile are left out.
    static QCoro::Task<std::vector<RawRow>> rawRows(LocalDatabase& db, std::vector<std::int64_t> ids);
    // The decoded payload when the row belongs to the workspace shown, else none.
    static std::optional<Json> visiblePayload(const RawRow& row, bool demoActive);
};

template <typename T>
QCoro::Task<std::vector<T>> LeanMovementReader::read(LocalDatabase& db, QString resource,
                                                     std::function<std::optional<T>(const Json& payload)> reduce)
{
    std::function<std::optional<T>(const RawRow&, const Json&)> onRow =
        [reduce = std::move(reduce)](const RawRow&, const Json& payload) { return reduce(payload); };
    co_return co_await readRows<T>(db, std::move(resource), std::move(onRow));
}

template <typename T>
QCoro::Task<std::vector<T>> LeanMovementReader::readRows(
    LocalDatabase& db, QString resource, std::function<std::optional<T>(const RawRow& row, const Json& payload)> reduce)
{
    const std::vector<std::int64_t> ids = co_await rowIds(db, resource);
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    const auto reducePage = [reduce, demoActive](std::vector<RawRow> rows) {
        std::vector<T> out;
        out.reserve(rows.size());
        for (const RawRow& row : rows) {
            if (const std::optional<Json> payload = visiblePayload(row, demoActive)) {
                if (std::optional<T> value = reduce(row, *payload))
                    out.push_back(std::move(*value));
            }
        }
        return out;
    };
    // The next page is read while the pages before it are decoded, several at
    // once; pages are kept in reading order and only a few are in flight.
    std::vector<T> kept;
    std::deque<QFuture<std::vector<T>>> reducing;
    const auto collectOldest = [&kept, &reducing]() -> QCoro::Task<> {
        QFuture<std::vector<T>> oldest = reducing.front();
        reducing.pop_front();
        std::vector<T> values = co_await oldest;
        kept.insert(kept.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    };
    for (std::size_t start = 0; start < ids.size(); start += kPageSize) {
        const std::size_t end = std::min(ids.size(), start + kPageSize);
        std::vector<RawRow> page =
            co_await rawRows(db, std::vector<std::int64_t>(ids.begin() + start, ids.begin() + end));
        reducing.push_back(QtConcurrent::run(reducePage, std::move(page)));
        if (reducing.size() >= kPagesInFlight)
            co_await collectOldest();
    }
    while (!reducing.empty())
        co_await collectOldest();
    co_return kept;
}
