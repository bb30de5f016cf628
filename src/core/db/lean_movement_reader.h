#pragma once

#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/utils/json.h"
#include "core/utils/put_in_order.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3_stmt;

// Reads the rows of one resource (stock movements above all, a million rows on
// a busy counter) without holding them whole: row ids first, then pages of
// rows whose payloads are decoded and reduced, off the user-interface thread,
// to what the caller keeps. Same rows and order as
// EntityStore::getEntitiesByResource: oldest first, demo rows only while the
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
        // The row's `server_id` column; absent when null.
        std::optional<std::string> serverId;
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

    // The rows of `ids` (in that order; ids gone meanwhile are left out),
    // decoded and reduced page by page off the user-interface thread.
    template <typename T>
    static QCoro::Task<std::vector<T>> readIds(LocalDatabase& db, std::vector<std::int64_t> ids,
                                               std::function<std::optional<T>(const RawRow& row, const Json& payload)> reduce);

    // The row ids of the resource in reading order.
    static QCoro::Task<std::vector<std::int64_t>> rowIds(LocalDatabase& db, QString resource);
    // A row id with the row's `id` column (when it is a text).
    struct LocalIdRow {
        std::int64_t rowId = 0;
        std::optional<std::string> localId;
    };
    // Those of every sale, in creation order, from an index of their own made
    // on the open file before its first read: a year of sales is listed
    // without visiting one of their rows, each most of a page. A file where
    // the index cannot be made is read without it.
    static QCoro::Task<std::vector<LocalIdRow>> saleLocalIds(LocalDatabase& db);
    // The same, only of the rows whose payload text holds `text` (ASCII letters in any case).
    static QCoro::Task<std::vector<std::int64_t>> rowIdsHolding(LocalDatabase& db, QString resource, std::string text);
    // The same, of the cash movements that may be an expense's orphan, through
    // their index (schemasql::kCashOrphanCandidate); throws on a file without it.
    static QCoro::Task<std::vector<std::int64_t>> cashOrphanCandidateIds(LocalDatabase& db, QString resource);
    // The rows of those ids, in the same order; ids gone meanwhile are left out.
    static QCoro::Task<std::vector<RawRow>> rawRows(LocalDatabase& db, std::vector<std::int64_t> ids);
    // Up to kPageSize rows of the resource after row id `after`, up to `last`
    // included, in storage (row id) order.
    static QCoro::Task<std::vector<RawRow>> scanRows(LocalDatabase& db, QString resource, std::int64_t after,
                                                     std::int64_t last);
    // The decoded payload when the row belongs to the workspace shown, else none.
    static std::optional<Json> visiblePayload(const RawRow& row, bool demoActive);
    // The current row of a statement whose first six columns are sync_status,
    // payload, id, entity_uuid, created_at and server_id, under row id `id`.
    static RawRow rowAt(sqlite3_stmt* statement, std::int64_t id);

private:
    // Moves values[i] to the place of its key's rank among `keys` (keys distinct).
    template <typename T>
    static void putInKeyOrder(std::vector<T>& values, const std::vector<std::size_t>& keys);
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
    if (ids.empty())
        co_return std::vector<T>();
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    using Page = std::pair<std::vector<std::int64_t>, std::vector<T>>;
    // By reference: QtConcurrent hands its stored argument on as an lvalue, so a
    // by-value page would be copied once more.
    const auto reducePage = [reduce, demoActive](const std::vector<RawRow>& rows) {
        Page out;
        out.first.reserve(rows.size());
        out.second.reserve(rows.size());
        for (const RawRow& row : rows) {
            if (const std::optional<Json> payload = visiblePayload(row, demoActive)) {
                if (std::optional<T> value = reduce(row, *payload)) {
                    out.first.push_back(row.rowId);
                    out.second.push_back(std::move(*value));
                }
            }
        }
        return out;
    };
    // Where each row comes in the reading order.
    std::unordered_map<std::int64_t, std::size_t> rank;
    rank.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        rank.emplace(ids[i], i);
    const auto [lowest, highest] = std::minmax_element(ids.begin(), ids.end());

    // The table is read in storage order (each page of the file once), the next
    // page while the ones before it are decoded, several at once; the values
    // are put in reading order at the end. A row added meanwhile is left out.
    std::vector<T> kept;
    std::vector<std::size_t> keys;
    std::deque<QFuture<Page>> reducing;
    const auto collectOldest = [&kept, &keys, &reducing, &rank]() -> QCoro::Task<> {
        QFuture<Page> oldest = reducing.front();
        reducing.pop_front();
        Page page = co_await oldest;
        for (std::size_t i = 0; i < page.first.size(); ++i) {
            const auto found = rank.find(page.first[i]);
            if (found == rank.end())
                continue;
            keys.push_back(found->second);
            kept.push_back(std::move(page.second[i]));
        }
    };
    std::int64_t after = *lowest - 1;
    const std::int64_t last = *highest;
    while (after < last) {
        std::vector<RawRow> page = co_await scanRows(db, resource, after, last);
        if (page.empty())
            break;
        after = page.back().rowId;
        reducing.push_back(QtConcurrent::run(reducePage, std::move(page)));
        if (reducing.size() >= kPagesInFlight)
            co_await collectOldest();
    }
    while (!reducing.empty())
        co_await collectOldest();
    putInKeyOrder(kept, keys);
    co_return kept;
}

template <typename T>
QCoro::Task<std::vector<T>> LeanMovementReader::readIds(
    LocalDatabase& db, std::vector<std::int64_t> ids, std::function<std::optional<T>(const RawRow& row, const Json& payload)> reduce)
{
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    const auto reducePage = [reduce, demoActive](const std::vector<RawRow>& rows) {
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
    // The next page is read while the ones before it are decoded, several at
    // once; the pages are taken back in the order of `ids`.
    std::vector<T> kept;
    std::deque<QFuture<std::vector<T>>> reducing;
    const auto collectOldest = [&kept, &reducing]() -> QCoro::Task<> {
        QFuture<std::vector<T>> oldest = reducing.front();
        reducing.pop_front();
        std::vector<T> values = co_await oldest;
        kept.insert(kept.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    };
    for (std::size_t first = 0; first < ids.size(); first += kPageSize) {
        const std::size_t last = std::min(ids.size(), first + kPageSize);
        std::vector<RawRow> page = co_await rawRows(db, std::vector<std::int64_t>(ids.begin() + first, ids.begin() + last));
        reducing.push_back(QtConcurrent::run(reducePage, std::move(page)));
        if (reducing.size() >= kPagesInFlight)
            co_await collectOldest();
    }
    while (!reducing.empty())
        co_await collectOldest();
    co_return kept;
}

template <typename T>
void LeanMovementReader::putInKeyOrder(std::vector<T>& values, const std::vector<std::size_t>& keys)
{
    // source[i]: the value that goes to place i.
    std::vector<std::size_t> source(values.size());
    std::iota(source.begin(), source.end(), std::size_t{0});
    std::sort(source.begin(), source.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    putInOrder(values, std::move(source));
}
