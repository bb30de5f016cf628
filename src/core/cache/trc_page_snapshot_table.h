#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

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

    // A value read from the account file as the stores compare and keep it:
    // empty for null, a text as it is, anything else as its JSON.
    static QString columnText(const Json& value);
};
