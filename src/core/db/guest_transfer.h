#pragma once

#include "core/db/guest_pending_item.h"
#include "core/db/local_store.h"

#include <QCoro/QCoroTask>

#include <vector>

// The work of a guest carried into an account's file, and bulk deletion.
class GuestTransfer final : public LocalStore {
public:
    using LocalStore::LocalStore;

    // At most this many ids are bound in one DELETE.
    static constexpr int kDeleteChunkSize = 500;

    // The not-synced queue items of the no-user file, read through a read-only
    // connection of their own off the database worker (which waits up to the
    // connection's busy timeout for a writer), whatever file is open. Never
    // fails: no file, no table or any error gives an empty list.
    QCoro::Task<std::vector<GuestPendingItem>> exportGuestPendingSyncItems();
    // Writes each item as a pending record with its queue item in the open file,
    // stamped for its session. Items without a local id are skipped; a failing
    // item falls back to separate record and queue writes, whose failures are
    // logged. Never fails because of one item.
    QCoro::Task<> importPendingFromGuest(std::vector<GuestPendingItem> items);
    // Empties the records, the queue, its quarantine and the acknowledgements in
    // one transaction; the stock and pull ledgers stay. Returns the number of
    // records and queue rows deleted. A failure deletes nothing and reaches the caller.
    QCoro::Task<qint64> deleteAllLocalUserData();
    // Deletes the demo records and the queue rows that are demo rows or belong to
    // a deleted record (by local id or UUID), in one transaction. A real record's
    // queue row stays even when a demo record names it. Returns the number of
    // rows deleted. A failure on the records reaches the caller; one on the queue
    // is swallowed.
    QCoro::Task<qint64> deleteSandboxEntities();
};
