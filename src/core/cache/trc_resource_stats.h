#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>

#include <vector>

class DbExecutor;

// What the snapshots' fingerprints read of each resource of the entity table
// (row count; latest update, sync time and version; pending count and version
// sum), kept in
// `trc_resource_stats` beside the rows by triggers on the table itself: every
// write moves its resource's figures in the same transaction, so a fingerprint
// costs a read of a few rows instead of a pass over a million. The latest
// values only rise: a row deleted, or a value lowered, leaves them as they were
// (the count and the sums still move on a delete); inserts and rising
// updates, as a sale makes, keep them equal to a count of the rows. Made and
// filled once per file (one pass); checked once per connection and made again
// when a trigger is missing (a table rebuilt without them), the table predates
// the sums, or the row counts disagree. The same check makes the queue's
// update-time index the fingerprint reads. Lives beside the numbered schema,
// as the page snapshots do.
class TrcResourceStats final {
public:
    TrcResourceStats() = delete;

    // The figures per resource with rows, by resource ascending: objects with
    // "resource", "c", "u", "s", "v" (null where the column holds none), "p"
    // (rows waiting to be synchronised: a status null or neither "synced" nor
    // "sandbox_only") and "w" (the sum of the versions, null counted as 0).
    // `resources` empty: all. Errors reach the caller.
    static QCoro::Task<std::vector<Json>> read(const DbExecutor& db, std::vector<std::string> resources);
    // "resource", "c", "u", "p", "w" of the resources whose lower-cased name is
    // one of `lowerNames`, by resource ascending, with "u" the exact latest
    // update (from the end of the resource's rows in the index made at
    // opening; the kept one only rises): what a grouped count of those rows
    // gives. Errors reach the caller.
    static QCoro::Task<std::vector<Json>> readExact(const DbExecutor& db, std::vector<std::string> lowerNames);
    // The same figures counted from the rows themselves (one pass), for the
    // check that both agree.
    static QCoro::Task<std::vector<Json>> count(const DbExecutor& db, std::vector<std::string> resources);
};
