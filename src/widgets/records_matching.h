#pragma once

#include <QString>

#include <vector>

// The records one of whose `fields` (each gives a text), lower-cased, holds
// `query`, in list order; all of them for an empty query. The caller
// lower-cases `query`.
template <typename T, typename... Field>
std::vector<T> recordsMatching(const std::vector<T>& records, const QString& query, Field... fields)
{
    if (query.isEmpty())
        return records;
    std::vector<T> found;
    for (const T& record : records) {
        if ((QString::fromStdString(fields(record)).toLower().contains(query) || ...))
            found.push_back(record);
    }
    return found;
}
