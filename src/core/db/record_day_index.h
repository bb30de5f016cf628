#pragma once

#include "core/db/local_database.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Finds dated records (sales, expenses, cash and stock movements) by their day
// through the index the schema keeps beside each row (schemasql::kRecordDay),
// so a period reads its own rows and not the year's.
class RecordDayIndex final {
public:
    // Days either side of a range: a stored day is the text's own, before any
    // offset, and the range's days are local ones (offsets reach 14 hours).
    static constexpr int kMarginDays = 2;

    // The stored form of a day: YYYYMMDD.
    static std::int64_t dayKey(QDate day);

    // Whether the open file holds the indexes (a file whose upgrade step failed does not).
    static QCoro::Task<bool> available(LocalDatabase& db);

    // The row ids of `resource` whose day may fall in [first, last] (an open
    // end is unbounded), with those of no known day, in reading order (creation
    // time, then row id). The caller tests each row's exact instant.
    static QCoro::Task<std::vector<std::int64_t>> rowIdsAround(LocalDatabase& db, QString resource,
                                                              std::optional<QDate> first, std::optional<QDate> last);

    // The row ids of the cash or stock movements of `resource` known by one of
    // `keys` (schemasql::kRecordKey), in reading order.
    static QCoro::Task<std::vector<std::int64_t>> rowIdsNamed(LocalDatabase& db, QString resource,
                                                             std::vector<std::string> keys);

    // For movements that claim their uuid before the date test, in one indexed
    // query: per resource of `resources` (the same order), the row ids
    // rowIdsAround gives and every row sharing its key (schemasql::kRecordKey,
    // not empty) with one of the rows of any of `resources` it gives; in
    // reading order.
    static QCoro::Task<std::vector<std::vector<std::int64_t>>> rowIdsAroundWithNamesakes(
        LocalDatabase& db, std::vector<QString> resources, std::optional<QDate> first, std::optional<QDate> last);

    // Orders row ids of one resource as rowIdsAround does.
    static QCoro::Task<std::vector<std::int64_t>> inReadingOrder(LocalDatabase& db, std::vector<std::int64_t> ids);
};
