#pragma once

#include <array>
#include <string>

// The SQL text of the schema, shared by the creation of a new file and the
// upgrade of older ones. Constant text only: nothing here is ever built from data.
namespace schemasql {

// A table or index and the statement that creates it.
struct NamedSql {
    const char* name;
    const char* sql;
};

inline const std::string kLocalEntitiesColumns =
    "(id TEXT PRIMARY KEY, resource TEXT NOT NULL, payload TEXT NOT NULL, server_id TEXT, entity_uuid TEXT, "
    "tenant_id TEXT, device_id TEXT, sync_version INTEGER DEFAULT 1, sync_status TEXT NOT NULL, sync_id TEXT, "
    "synced_at TEXT, is_server_confirmed INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)";

inline const std::string kSyncQueueColumns =
    "(id TEXT PRIMARY KEY, type TEXT NOT NULL, action TEXT NOT NULL, local_id TEXT NOT NULL, entity_uuid TEXT, "
    "payload TEXT NOT NULL, device_id TEXT, status TEXT NOT NULL, retries INTEGER NOT NULL DEFAULT 0, "
    "retry_count INTEGER NOT NULL DEFAULT 0, priority INTEGER NOT NULL DEFAULT 0, synced_at TEXT, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, last_attempt_at TEXT, available_at TEXT, last_error TEXT, "
    "next_retry_at TEXT, depends_on TEXT)";

inline constexpr NamedSql kLocalEntitiesEntityUuidIndex = {
    "idx_local_entities_entity_uuid",
    "CREATE INDEX IF NOT EXISTS idx_local_entities_entity_uuid ON local_entities(entity_uuid)"};

inline constexpr std::array<NamedSql, 5> kLocalEntitiesIndexes = {{
    kLocalEntitiesEntityUuidIndex,
    {"idx_local_entities_sync_status",
     "CREATE INDEX IF NOT EXISTS idx_local_entities_sync_status ON local_entities(sync_status)"},
    {"idx_local_entities_updated_at",
     "CREATE INDEX IF NOT EXISTS idx_local_entities_updated_at ON local_entities(updated_at)"},
    {"idx_local_entities_tenant_id", "CREATE INDEX IF NOT EXISTS idx_local_entities_tenant_id ON local_entities(tenant_id)"},
    {"idx_local_entities_device_id", "CREATE INDEX IF NOT EXISTS idx_local_entities_device_id ON local_entities(device_id)"},
}};

inline constexpr std::array<NamedSql, 3> kSyncQueueIndexes = {{
    {"idx_sync_queue_entity_uuid", "CREATE INDEX IF NOT EXISTS idx_sync_queue_entity_uuid ON sync_queue(entity_uuid)"},
    {"idx_sync_queue_status", "CREATE INDEX IF NOT EXISTS idx_sync_queue_status ON sync_queue(status)"},
    {"idx_sync_queue_created_at", "CREATE INDEX IF NOT EXISTS idx_sync_queue_created_at ON sync_queue(created_at)"},
}};

inline constexpr const char* kUniqueSyncQueueEntityAction =
    "CREATE UNIQUE INDEX IF NOT EXISTS uniq_sync_queue_entity_action ON sync_queue(entity_uuid, type, action)";
inline constexpr const char* kUniqueLocalEntitiesResourceEntityUuid =
    "CREATE UNIQUE INDEX IF NOT EXISTS uniq_local_entities_resource_entity_uuid ON local_entities(resource, entity_uuid)";

inline constexpr const char* kCreateAppliedOperations =
    "CREATE TABLE IF NOT EXISTS applied_operations (operation_uuid TEXT PRIMARY KEY, resource TEXT, "
    "applied_at TEXT NOT NULL, sync_version INTEGER, device_id TEXT, metadata TEXT)";
inline constexpr const char* kCreateSyncQueueQuarantine =
    "CREATE TABLE IF NOT EXISTS sync_queue_quarantine (id TEXT PRIMARY KEY, original_id TEXT, type TEXT, "
    "action TEXT, entity_uuid TEXT, payload TEXT, device_id TEXT, status TEXT, reason TEXT, created_at TEXT, "
    "moved_at TEXT)";
inline constexpr const char* kCreateAppliedMovements =
    "CREATE TABLE IF NOT EXISTS applied_movements (movement_uuid TEXT PRIMARY KEY, applied_at TEXT)";
inline constexpr const char* kCreateSyncAck =
    "CREATE TABLE IF NOT EXISTS sync_ack (sync_id TEXT PRIMARY KEY, type TEXT, status TEXT NOT NULL, "
    "created_at TEXT NOT NULL, updated_at TEXT, acknowledged_at TEXT)";
inline constexpr const char* kSyncAckStatusIndex = "CREATE INDEX IF NOT EXISTS idx_sync_ack_status ON sync_ack(status)";

// The day of a dated record as YYYYMMDD, kept in an index beside the row so
// reports read a period's rows without decoding the others. The day is the
// text's own (before any offset): a reader widens its range by two days and
// tests the exact instant itself. 0 for a record whose date is missing or not
// an ISO date (a reader takes those in every period); NULL for other resources.
// Queries must repeat this text exactly for SQLite to use the index.
#define TIRAVEND_DAY_TEXT(keys) "coalesce(" keys "created_at)"
// The payload is read twice per row written, not four times.
#define TIRAVEND_DAY_OF(keys)                                                                                      \
    "CASE WHEN substr(" TIRAVEND_DAY_TEXT(keys) ", 1, 10) GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]' THEN " \
    "CAST(replace(substr(" TIRAVEND_DAY_TEXT(keys) ", 1, 10), '-', '') AS INTEGER) ELSE 0 END"
inline constexpr const char* kRecordDay =
    "(CASE WHEN resource NOT IN ('sales', 'depenses', 'caisse_movements', 'cash_movements', 'caisse_mouvements', "
    "'stock_movements', 'stock_movement', 'stock_mouvements') THEN NULL WHEN NOT json_valid(payload) THEN 0 "
    "WHEN resource = 'sales' THEN " TIRAVEND_DAY_OF("json_extract(payload, '$.date_facture'), json_extract(payload, '$.created_at'), ")
    " WHEN resource = 'depenses' THEN " TIRAVEND_DAY_OF("json_extract(payload, '$.date_depense'), json_extract(payload, '$.created_at'), ")
    " WHEN resource IN ('caisse_movements', 'cash_movements', 'caisse_mouvements') THEN "
    TIRAVEND_DAY_OF("json_extract(payload, '$.date_mouvement'), json_extract(payload, '$.created_at'), ")
    " ELSE " TIRAVEND_DAY_OF("json_extract(payload, '$.date_mouvement'), json_extract(payload, '$.movement_date'), "
                             "json_extract(payload, '$.created_at'), ")
    " END)";
#undef TIRAVEND_DAY_OF
#undef TIRAVEND_DAY_TEXT

// The uuid a cash or stock movement is known by in a report, as its readers
// take it: the payload's own, else the row's uuid, else its id. The first row
// of a uuid claims it, so a period's row is only counted after the others of
// its uuid are looked up; NULL for other resources.
inline constexpr const char* kRecordKey =
    "(CASE WHEN resource IN ('caisse_movements', 'cash_movements', 'caisse_mouvements') THEN "
    "coalesce(CASE WHEN json_valid(payload) THEN json_extract(payload, '$.mouvement_uuid') END, entity_uuid, id) "
    "WHEN resource IN ('stock_movements', 'stock_movement', 'stock_mouvements') THEN "
    "coalesce(CASE WHEN json_valid(payload) THEN coalesce(json_extract(payload, '$.mouvement_uuid'), "
    "json_extract(payload, '$.stock_movement_uuid')) END, entity_uuid, id) END)";

inline const std::string kRecordDayIndexName = "idx_local_entities_record_day";
inline const std::string kRecordKeyIndexName = "idx_local_entities_record_key";
// The expression leads: an index led by `resource` would also serve plain
// "rows of a resource" reads and change the order of their equal creation times.
inline const std::array<std::string, 2> kRecordIndexes = {
    "CREATE INDEX IF NOT EXISTS " + kRecordDayIndexName + " ON local_entities(" + kRecordDay + ", resource)",
    "CREATE INDEX IF NOT EXISTS " + kRecordKeyIndexName + " ON local_entities(" + kRecordKey + ", resource)"};

// The cash movements an expense may have left behind without naming it (a
// source type holding "depense" and no source id), and every row SQLite cannot
// read: a superset the orphan pass decodes and judges itself, so the pass reads
// a handful of rows instead of a year's. Made at opening when missing: it is
// derived from the rows alone, and a file without it is read by a text search.
#define TIRAVEND_SOURCE_ID "coalesce(json_extract(payload, '$.source_id'), json_extract(payload, '$.sourceId'))"
inline constexpr const char* kCashOrphanCandidate =
    "resource IN ('caisse_movements', 'cash_movements', 'caisse_mouvements') AND (NOT json_valid(payload) OR "
    "(instr(lower(coalesce(json_extract(payload, '$.source_type'), json_extract(payload, '$.sourceType'))), "
    "'depense') > 0 AND (" TIRAVEND_SOURCE_ID " IS NULL OR " TIRAVEND_SOURCE_ID " = 0 OR trim(" TIRAVEND_SOURCE_ID
    ", ' ' || char(9, 10, 11, 12, 13)) IN ('', '0'))))";
#undef TIRAVEND_SOURCE_ID
inline const std::string kCashOrphanIndexName = "idx_local_entities_cash_orphan";
inline const std::string kCashOrphanIndex = "CREATE INDEX IF NOT EXISTS " + kCashOrphanIndexName +
                                            " ON local_entities(resource, created_at) WHERE " + kCashOrphanCandidate;

// The latest update of each resource from the end of its rows here, as the
// stable snapshots' fingerprint reads it, instead of a pass over every row.
// Made at opening when missing: derived from the rows alone.
inline const std::string kResourceUpdatedAtIndexName = "idx_local_entities_resource_updated_at";
inline const std::string kResourceUpdatedAtIndex = "CREATE INDEX IF NOT EXISTS " + kResourceUpdatedAtIndexName +
                                                   " ON local_entities(resource, updated_at)";

// Stock movements in reading order (creation time, then row id) from the index
// alone: a rebuild reads their order without a sort or a visit to any row.
// Partial, so a read of another resource, or of one named by a parameter,
// keeps its plan. Made at opening when missing: derived from the rows alone.
inline const std::string kStockMovementOrderIndexName = "idx_local_entities_stock_movement_order";
inline const std::string kStockMovementOrderIndex = "CREATE INDEX IF NOT EXISTS " + kStockMovementOrderIndexName +
                                                    " ON local_entities(resource, created_at) WHERE resource = 'stock_movements'";

// Cash movements whose payload may name a product (what the movement
// reference repair must look at): a repair finds them from this index instead
// of reading every cash movement. The query names the same terms.
inline const std::string kCashProductMention =
    "resource = 'caisse_movements' AND (instr(payload, 'produit') > 0 OR instr(payload, 'product') > 0 OR "
    "instr(payload, '\\u') > 0)";
inline const std::string kCashProductMentionIndexName = "idx_local_entities_cash_product_mention";
inline const std::string kCashProductMentionIndex = "CREATE INDEX IF NOT EXISTS " + kCashProductMentionIndexName +
                                                    " ON local_entities(resource) WHERE " + kCashProductMention;

// The keys the duplicate guards of a new stock or cash movement look rows up
// by (repositories/movement_lookup), read from the payload. Made at opening
// when missing: derived from the rows alone, and built on the first write
// instead they would hold that write for the length of a pass over the file.
#define TIRAVEND_JSON_OK "json_valid(payload)"
#define TIRAVEND_WS "char(32, 9, 10, 11, 12, 13)"
#define TIRAVEND_DATE_TEXT \
    "substr(COALESCE(json_extract(payload, '$.date_mouvement'), json_extract(payload, '$.date')), 1, 10)"
// payload.mouvement_uuid, else the row's entity_uuid, as trimmed text.
inline const std::string kMovementUuidKey =
    "trim(CAST(CASE WHEN " TIRAVEND_JSON_OK " THEN COALESCE(json_extract(payload, '$.mouvement_uuid'), entity_uuid) "
    "ELSE entity_uuid END AS TEXT), " TIRAVEND_WS ")";
// The product of the business key, before its validity test.
inline const std::string kStockBusinessProduct =
    "(CASE WHEN " TIRAVEND_JSON_OK " THEN lower(trim(CAST(COALESCE(json_extract(payload, '$.product_uuid_resolved'), "
    "json_extract(payload, '$.produit_uuid_resolved'), json_extract(payload, '$.produit_uuid'), "
    "json_extract(payload, '$.product_uuid')) AS TEXT), " TIRAVEND_WS ")) END)";
// The whole part of a numeric quantity; 'x' for a quantity given as text (read
// by the exact comparison only), 0 when there is none.
inline const std::string kStockBusinessQuantity =
    "(CASE WHEN NOT " TIRAVEND_JSON_OK " THEN 'x' "
    "WHEN json_type(payload, '$.quantite') IN ('integer', 'real') THEN "
    "CAST(json_extract(payload, '$.quantite') AS INTEGER) "
    "WHEN json_type(payload, '$.quantite') IS NOT NULL AND json_type(payload, '$.quantite') <> 'null' THEN 'x' "
    "WHEN json_type(payload, '$.qte') IN ('integer', 'real') THEN CAST(json_extract(payload, '$.qte') AS INTEGER) "
    "WHEN json_type(payload, '$.qte') IS NOT NULL AND json_type(payload, '$.qte') <> 'null' THEN 'x' "
    "ELSE 0 END)";
// The calendar day the date text starts with; 'x' when it starts otherwise. A
// text that starts with its day is within one day of its UTC instant.
inline const std::string kStockBusinessDay =
    "(CASE WHEN " TIRAVEND_JSON_OK " AND " TIRAVEND_DATE_TEXT " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' THEN "
    TIRAVEND_DATE_TEXT " ELSE 'x' END)";
#undef TIRAVEND_DATE_TEXT
#undef TIRAVEND_WS
#undef TIRAVEND_JSON_OK
inline const std::string kStockUuidKeyIndexName = "idx_stock_movements_uuid_key";
inline const std::string kCashUuidKeyIndexName = "idx_caisse_movements_uuid_key";
inline const std::string kStockBusinessKeyIndexName = "idx_stock_movements_business_key";
inline const std::array<std::string, 3> kMovementLookupIndexes = {
    "CREATE INDEX IF NOT EXISTS " + kStockUuidKeyIndexName + " ON local_entities(" + kMovementUuidKey +
        ") WHERE resource = 'stock_movements'",
    "CREATE INDEX IF NOT EXISTS " + kCashUuidKeyIndexName + " ON local_entities(" + kMovementUuidKey +
        ") WHERE resource = 'caisse_movements'",
    "CREATE INDEX IF NOT EXISTS " + kStockBusinessKeyIndexName + " ON local_entities(" + kStockBusinessProduct +
        ", " + kStockBusinessQuantity + ", " + kStockBusinessDay + ") WHERE resource = 'stock_movements'"};

// The tables beside the two main ones, in creation order.
inline constexpr std::array<NamedSql, 4> kSideTables = {{
    {"applied_operations", kCreateAppliedOperations},
    {"sync_queue_quarantine", kCreateSyncQueueQuarantine},
    {"applied_movements", kCreateAppliedMovements},
    {"sync_ack", kCreateSyncAck},
}};

} // namespace schemasql
