/*
 * Checks an answer from the outside in and returns its `kpis` map once all parts have passed. The
 * result is built on the last line, so a failed check leaves nothing half read.
 */
#include "models/dashboard.h"

#include "core/values/record_error.h"
#include "models/low_stock.h"
#include "models/record_readers.h"

Dashboard Dashboard::fromJson(const Json& answer)
{
    const Json& data = recordField(answer, "data");
    if (!data.is_object())
        throw RecordError("Dashboard.data: expected a map");
    const Json& kpis = recordField(data, "kpis");
    if (!kpis.is_object())
        throw RecordError("Dashboard.kpis: expected a map");
    const Json& lowStocks = recordField(data, "lowStocks");
    // An empty list is accepted; the loop below then has nothing to check.
    if (!lowStocks.is_array())
        throw RecordError("Dashboard.lowStocks: expected a list");
    // The rows only prove the answer well formed; the dashboard keeps none of them.
    for (const Json& row : lowStocks) {
        if (!row.is_object())
            throw RecordError("Dashboard.lowStocks: expected a map in the list");
        LowStock::fromJson(row);
    }
    return Dashboard{kpis};
}
