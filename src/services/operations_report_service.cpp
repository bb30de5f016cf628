#include "services/operations_report_service.h"

#include "core/cache/trc_stable_snapshot_store.h"

QCoro::Task<> OperationsReportService::invalidateCache()
{
    // The store swallows and logs its own failures.
    co_await TrcStableSnapshotStore::instance().invalidateByPrefix(QString::fromLatin1(kSnapshotPrefix));
}
