#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

// Writes the stock movements made on the device (sale lines, stock entries and
// adjustments), each with its queue entry "stock_movement", after checking the
// quantity and the product and that the same movement is not stored already,
// under its uuid or as the same business event. Keeps no state.
class StockRepository final {
    Q_DISABLE_COPY_MOVE(StockRepository)

public:
    StockRepository() = default;
    static StockRepository& instance();

    // Writes one movement; `payload` is completed in place and must outlive the
    // await. Gives {local_id, payload, mouvement_uuid, product_uuid_resolved,
    // skipped, [duplicate_blocked, business_duplicate_blocked]}. Refusals throw
    // their code ("STOCK_MOVEMENT_BLOCKED_..."); a failure of the fallback row
    // write reaches the caller. `requestSync` schedules a sync after the write.
    QCoro::Task<Json> createMovement(Json& payload, bool requestSync);

    // Product | direction | quantity | second (or stock before>after | reference
    // | motif); "" when the movement names no valid product.
    static std::string _movementBusinessKeyFromPayload(const Json& payload);
    // The UTC second "YYYY-MM-DDTHH:MM:SSZ" of a date value; "" when none parses.
    static std::string _dateSecondFromRaw(const Json& value);
    // "ENTREE", "SORTIE" or "AJUSTEMENT".
    static std::string _normalizeMovementImpactType(const Json& type);
    static void _markSandboxPayloadIfNeeded(Json& payload);
    static bool _isSandboxActive();
};
