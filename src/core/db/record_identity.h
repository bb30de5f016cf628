#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <span>

class DbTxn;

// Record identity on write: the UUID a record is stored and queued under, and
// the payload cleaned of what only this device understands.
namespace record_identity {

// The payload with the record's canonical (trimmed, lower-case) UUID under
// `entity_uuid` (and `produit_uuid` or `mouvement_uuid` for products and
// movements). Without a valid UUID, the server id that the payload names (a
// movement names its product's or its register's) is resolved to the local
// row's UUID through `txn` (else the process-wide database); a record naming
// neither gets a new UUID. Fails with "unresolved_product_key" (a server id the
// local store does not hold) or "unresolved_product_key_no_canonical_uuid" (a
// product with neither).
QCoro::Task<Json> _ensureEntityUuidForSyncPayload(Json payload, QString type, DbTxn* txn = nullptr);
// The UUID stored in the `entity_uuid` column of the entity and queue rows:
// the first non-empty UUID key of the record's kind, the local id when none.
QString _deriveEntityUuidForWrite(const QString& localId, const Json& payload, const QString& resource,
                                  const QString& type);
// The first of `keys` that the payload holds with a non-blank text form, trimmed.
std::optional<QString> _firstNonEmpty(const Json& payload, std::span<const char* const> keys);
bool _isMovementWrite(const QString& resource, const QString& type);
// The first non-empty value of the own UUID keys of a product, client, cash
// register, sale, expense or expense category resource; none for any other
// resource or when those keys give nothing.
std::optional<QString> _kindUuidOfResource(const Json& payload, const QString& resource);

// A copy of a payload without the keys that name other records by local or
// server integer id; such ids mean nothing on another device. Recursive into
// maps and lists; the input is never changed.
Json _stripLocalIds(const Json& map);

} // namespace record_identity
