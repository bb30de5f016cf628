#pragma once

#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A stored row as the operations report decodes it: the row's own columns and,
// when SQLite reads the payload as JSON, the values of the few keys the report
// reads (`fields`), so a month's thousands of rows are not each decoded whole.
// A payload SQLite cannot read, or one holding none of the keys, comes whole
// (`row.payloadText`) and is decoded as before.
struct OperationsReportRowFields {
    LeanMovementReader::RawRow row;
    // The JSON list of the keys' values, in the order of the keys (null for an
    // absent key); none when the payload comes whole.
    std::optional<std::string> fields;

    // The keys the workspace test (EntityStore::_isDemoPayload) reads, which
    // every reader's keys include.
    static std::vector<std::string> withWorkspaceKeys(std::vector<std::string> keys);

    // The rows of `ids` still present, in that order, with `keys` (two or more,
    // plain names) read by SQLite. A database error reaches the caller.
    static QCoro::Task<std::vector<OperationsReportRowFields>> read(LocalDatabase& db, std::vector<std::int64_t> ids,
                                                                    std::vector<std::string> keys);

    // The payload the row readers see, when the row belongs to the workspace
    // shown: the keys holding a value, or the whole payload decoded.
    static std::optional<Json> visiblePayload(const OperationsReportRowFields& row, const std::vector<std::string>& keys,
                                              bool demoActive);
};
