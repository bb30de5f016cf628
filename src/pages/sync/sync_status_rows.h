#pragma once

#include "core/utils/json.h"
#include "services/sync_queue_rows.h"
#include "widgets/line_icons.h"

#include <QColor>
#include <QString>

#include <initializer_list>

#include <vector>

// How the repair workshop reads one queue row: its status class (order in the
// list, label, colour, retry button), its resource name and icon, and the
// sentence that explains it. Rows are the queue's row maps.
namespace SyncStatusRows {

// The row reading the queue service does too.
using SyncQueueRows::integer;
using SyncQueueRows::isFinal;
using SyncQueueRows::isProblem;
using SyncQueueRows::listOrder;
using SyncQueueRows::mergeAndSort;
using SyncQueueRows::mergeById;
using SyncQueueRows::text;

// True when `text` holds one of `words`.
bool containsAny(const QString& text, std::initializer_list<const char*> words);
// The row's `last_error`, else its `error`, lower-cased.
QString errorText(const Json& row);

QString statusLabel(const QString& status);
QColor statusColor(const QString& status);
bool hasRetry(const QString& status);

// From `type`, else `resource`.
QString resourceName(const Json& row);
LineIcon resourceIcon(const Json& row);
QString explanation(const Json& row);
// What a row waiting for another waits for, from its lower-case error text.
QString waitingExplanation(const QString& error);

// "13/12 09:05" from the stamp's own fields (no conversion to local time);
// a text that is no date-time comes back unchanged.
QString shortDate(const QString& text);

} // namespace SyncStatusRows
