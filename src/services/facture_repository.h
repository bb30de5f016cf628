#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Records a sale made at the counter on the device, with no network: the sale
// row with its queue entry "sale", one "VENTE" stock movement per product and
// the cash receipt "ENCAISSEMENT_VENTE", each with its queue and
// acknowledgement rows, all in ONE transaction (a process stopped at any moment
// leaves the whole sale or none of it); then the in-memory stock and register
// balance, the last ticket, the dashboard figures and one sync request. Keeps
// no state.
// A sale's one sync request, made when online and not a guest.
struct SaleSyncRequest {
    QString reason = QStringLiteral("scheduled");
    bool force = false;
};

class FactureRepository final {
    Q_DISABLE_COPY_MOVE(FactureRepository)

public:
    FactureRepository() = default;
    static FactureRepository& instance();

    // Records `sale` (completed in place; it must outlive the await) and gives
    // {local_id, payload}. Refusals throw their code ("SALE_BLOCKED_...",
    // "CAISSE_NOT_READY_YET", "CAISSE_NOT_INITIALIZED") with nothing of the sale
    // written; a failed write throws the database error, or
    // "SALE_CAISSE_MOVEMENT_FAILED" for the cash step, with nothing written.
    QCoro::Task<Json> createSale(Json& sale, SaleSyncRequest sync = {});

    // Writes the sale's cash receipt; true when it was written now (false when
    // none is due or an identical one exists). Throws
    // "SALE_CAISSE_MOVEMENT_BLOCKED_NO_CAISSE_UUID" or the repository's error.
    QCoro::Task<bool> _ensureCaisseMovementForSale(Json& sale, QString localId);

    // The sale's cash receipt payload, complete; none when none is due (a
    // pending electronic payment, nothing paid). Writes the receipt uuid back
    // into the sale. Throws "SALE_CAISSE_MOVEMENT_BLOCKED_NO_CAISSE_UUID".
    static std::optional<Json> _cashReceiptForSale(Json& sale, const QString& localId);

    // An electronic payment (card, mobile money) is still to be made.
    static bool _isPendingVexoSale(const Json& sale);
    // Fills the fields the receipt shows: number, date, status, amounts,
    // customer and register snapshots, payments and normalised lines.
    static QCoro::Task<> _enrichPayloadForLocalTicket(Json& sale);

    static void _markSandboxPayloadIfNeeded(Json& payload);
    static bool _isSandboxActive();
};
