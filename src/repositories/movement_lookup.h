#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <vector>

// Indexed lookups behind the duplicate guards of the stock and cash movement
// repositories, so a write never decodes every stored movement. Each lookup
// narrows the rows by indexed expressions that never leave out a row the
// guard's own comparison would accept; the caller then compares the candidates
// exactly. The indexes live outside the numbered schema: made at the file's
// opening, and again (IF NOT EXISTS) before a connection's first lookup.
class MovementLookup {
public:
    MovementLookup() = delete;

    enum class Kind { stock, cash };

    // Rows of "stock_movements" (or "caisse_movements") whose payload
    // `mouvement_uuid`, else `entity_uuid`, trimmed, is `uuid`; entity row maps
    // oldest first, of the workspace shown (demo rows only in the demo). A
    // database error reaches the caller.
    static QCoro::Task<std::vector<Json>> byMovementUuid(Kind kind, QString uuid);

    // Stock movement rows that may share a business key with a payload of that
    // product (lower-case), quantity and business second (UTC
    // "YYYY-MM-DDTHH:MM:SSZ"; none for a key without a second). Oldest first.
    static QCoro::Task<std::vector<Json>> stockBusinessCandidates(QString product, double quantity,
                                                                   std::optional<QString> second);
};
