/*
 * Reads loosely typed queue rows and puts them in display order, without touching the database or
 * keeping state between calls. The merge finds a row's identity with the text reader, and the sort
 * uses the same reader with the status ranking, so a missing or oddly typed field becomes an empty
 * text instead of an error.
 */
#include "services/sync_queue_rows.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace SyncQueueRows {

bool isProblem(const QString& status)
{
    static const QStringList problems = {"failed", "error", "dead_letter", "failed_final", "blocked"};
    return problems.contains(status);
}

bool isFinal(const QString& status)
{
    return status == QLatin1String("failed_final") || status == QLatin1String("dead_letter");
}

int listOrder(const QString& status)
{
    if (isProblem(status))
        return 0;
    if (status == QLatin1String("waiting_dependency"))
        return 1;
    if (status == QLatin1String("processing"))
        return 2;
    return 3;
}

QString text(const Json& row, const char* key)
{
    if (!row.is_object())
        return {};
    const auto found = row.find(key);
    if (found == row.end())
        return {};
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    // Integers are tested before numbers in general, because the double form keeps six significant
    // digits: 1234567 would come out as 1.23457e+06 and no longer match as an id.
    if (found->is_number_integer())
        return QString::number(found->get<qint64>());
    if (found->is_number())
        return QString::number(found->get<double>());
    return {};
}

qint64 integer(const Json& value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Casting NaN or infinity to an integer is undefined, so both give 0. The cut goes toward
        // zero: 2.9 gives 2 and -2.9 gives -2.
        return std::isfinite(number) ? static_cast<qint64>(std::trunc(number)) : 0;
    }
    return 0;
}

qint64 integerOrText(const Json& value)
{
    if (value.is_string()) {
        bool ok = false;
        // " 12 " gives 12, while "12.5", "abc" and an empty text give 0.
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return integer(value);
}

std::vector<Json> mergeById(const std::vector<std::vector<Json>>& lists)
{
    std::vector<Json> merged;
    // Maps an id to its index in `merged`. The indexes stay valid because rows are appended or
    // overwritten, never removed. An id of 7 and one of "7" are the same key.
    QHash<QString, std::size_t> places;
    for (const std::vector<Json>& list : lists) {
        for (const Json& row : list) {
            const QString id = text(row, "id");
            if (id.isEmpty())
                continue;
            const auto place = places.constFind(id);
            if (place != places.constEnd()) {
                // With lists [1, 2] and [1'], the result is [1', 2].
                merged[*place] = row;
                continue;
            }
            places.insert(id, merged.size());
            merged.push_back(row);
        }
    }
    return merged;
}

std::vector<Json> mergeAndSort(const std::vector<std::vector<Json>>& lists)
{
    std::vector<Json> merged = mergeById(lists);
    std::stable_sort(merged.begin(), merged.end(), [](const Json& a, const Json& b) {
        const int orderA = listOrder(text(a, "status"));
        const int orderB = listOrder(text(b, "status"));
        if (orderA != orderB)
            return orderA < orderB;
        // The stamps are compared as text, so newest first holds only while they share one
        // sortable format. A row without a stamp comes last in its group, and equal stamps keep
        // their merge order.
        return text(a, "created_at") > text(b, "created_at");
    });
    return merged;
}

} // namespace SyncQueueRows
