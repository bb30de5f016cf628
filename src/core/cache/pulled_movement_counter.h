#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>

// Counts the stock movements a pull writes into the in-memory stock by their
// own stored rows, batch by batch after each commit, so that the pull's end
// need not rebuild the stock in full. Whatever the rows cannot answer for
// (a product or another stock resource pulled, a movement deleted, one not
// found under its uuid, a rebuild running meanwhile) leaves the full rebuild
// to the pull's end, as before.
class PulledMovementCounter final {
public:
    static PulledMovementCounter& instance();

    // One committed batch, as pulled. Never throws.
    QCoro::Task<> batchCommitted(Json batch);
    // Whether the pull that just ended needs a full rebuild: yes unless its
    // movements were counted here and nothing asked for one. Starts the next
    // pull afresh.
    bool takeRebuildNeeded();

private:
    bool m_counted = false;
    bool m_rebuildNeeded = false;
};
