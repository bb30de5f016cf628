#pragma once

#include "core/utils/json.h"
#include "widgets/line_icons.h"

#include <QColor>
#include <QString>

#include <vector>

// How the repair workshop reads one queue row: its status class (order in the
// list, label, colour, retry button), its resource name and icon, and the
// sentence that explains it. Rows are the queue's row maps.
namespace SyncStatusRows {

// A status the user must look at: "failed", "error", "dead_letter", "failed_final", "blocked".
bool isProblem(const QString& status);
// A problem that the queue gave up on: its next failure would be final at once.
bool isFinal(const QString& status);
int listOrder(const QString& status);
QString statusLabel(const QString& status);
QColor statusColor(const QString& status);
bool hasRetry(const QString& status);

// From `type`, else `resource`.
QString resourceName(const Json& row);
LineIcon resourceIcon(const Json& row);
QString explanation(const Json& row);

// "13/12 09:05" from the stamp's own fields (no conversion to local time);
// a text that is no date-time comes back unchanged.
QString shortDate(const QString& text);

// A row value as text: a string as is, a number written out, anything else empty.
QString text(const Json& row, const char* key);
// An integer as is, a decimal cut to its integer part, anything else 0.
qint64 integer(const Json& value);

// Merges the row lists in the order given, keyed by `id` (rows without one
// dropped; a later copy replaces an earlier one's content in its place).
std::vector<Json> mergeById(const std::vector<std::vector<Json>>& lists);
// mergeById, then sorted by list order and, within one order, newest `created_at` first.
std::vector<Json> mergeAndSort(const std::vector<std::vector<Json>>& lists);

} // namespace SyncStatusRows
