#pragma once

#include <QCoro/QCoroTask>

class DbExecutor;

// The `trc_page_snapshots` table shared by the two snapshot stores. It lives in
// the open account file beside the numbered schema, not in it, so each store
// prepares it (create-if-not-exists) before use; whichever runs first makes the
// same layout.
class TrcPageSnapshotTable final {
public:
    TrcPageSnapshotTable() = delete;

    // Errors reach the caller.
    static QCoro::Task<> prepare(const DbExecutor& db);
};
