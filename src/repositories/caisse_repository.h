#pragma once

#include "core/utils/json.h"
#include "models/caisse.h"
#include "repositories/cash_movement_digest_cache.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

// The cash registers and cash movements of the device. Registers are rows of
// "caisses" (queue type "caisse"); movements rows of "caisse_movements" (queue
// type "cash_movement"), with "cash_movements" and "caisse_mouvements" read as
// movements too. A register's current balance is never stored: every local
// read recomputes it from the movements. Creating the repository plugs its
// register list into the point-of-sale session and the pull's local sources.
class CaisseRepository final {
    Q_DISABLE_COPY_MOVE(CaisseRepository)

public:
    static constexpr const char* kOrphanExpenseRefused =
        "Mouvement caisse depense orphelin refuse : la validation depense doit passer par le serveur.";
    static constexpr const char* kQuarantineError = "Quarantaine locale: mouvement depense orphelin source_id vide.";

    CaisseRepository();
    static CaisseRepository& instance();

    // ---- Registers ----

    // The registers with their balances, de-duplicated; empty on any failure.
    QCoro::Task<std::vector<Caisse>> getLocalCaisses();
    std::vector<Caisse> _dedupeCaissesAfterPull(const std::vector<Caisse>& caisses) const;
    // Writes a new register with its queue entry and puts it in the memory
    // cache; gives {local_id, payload}. Only a failure of the fallback row write
    // reaches the caller. `payload` is completed in place and must outlive the await.
    QCoro::Task<Json> createCaisse(Json& payload);

    // ---- Movements ----

    // Writes one movement; gives {local_id, payload[, duplicate_blocked]}.
    // Throws kOrphanExpenseRefused for a local expense payment; otherwise only a
    // failure of the fallback row write reaches the caller.
    QCoro::Task<Json> createMovement(Json& payload, bool requestSync);
    // Marks the stored local expense orphans deleted and their queue entries
    // synced; gives how many. Never throws.
    QCoro::Task<int> quarantineLocalDepenseOrphanCashMovements();
    // The visible movements of the three resources, each once, newest first. Never throws.
    QCoro::Task<std::vector<Json>> getLocalCaisseMovementsPayloads();

    static bool _isLocalDepenseOrphanMovement(const Json& payload);
    static bool _isDeletedPayload(const Json& payload);
    static void _markSandboxPayloadIfNeeded(Json& payload);
    static bool _isSandboxActive();

private:
    CashMovementDigestCache m_movements;
};
