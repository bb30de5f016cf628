#pragma once

#include "core/utils/json.h"

#include <QString>

#include <vector>

// How the queue screens read the queue's row maps: a field as text or as an
// integer, which statuses are problems, the order rows are listed in, and how
// the lists read by status merge into one.
namespace SyncQueueRows {

// A status the user must look at: "failed", "error", "dead_letter", "failed_final", "blocked".
bool isProblem(const QString& status);
// A problem that the queue gave up on: its next failure would be final at once.
bool isFinal(const QString& status);
// Problems first, then rows waiting for another, rows being sent, and the rest.
int listOrder(const QString& status);

// A row value as text: a string as is, a number written out, anything else empty.
QString text(const Json& row, const char* key);
// An integer as is, a decimal cut to its integer part, anything else 0.
qint64 integer(const Json& value);
// The same, and a text holding a whole number read as that number.
qint64 integerOrText(const Json& value);

// Merges the row lists in the order given, keyed by `id` (rows without one
// dropped; a later copy replaces an earlier one's content in its place).
std::vector<Json> mergeById(const std::vector<std::vector<Json>>& lists);
// mergeById, then sorted by list order and, within one order, newest `created_at` first.
std::vector<Json> mergeAndSort(const std::vector<std::vector<Json>>& lists);

} // namespace SyncQueueRows
