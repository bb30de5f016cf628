#pragma once

#include "core/db/local_database.h"
#include "services/operations_report_service.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the operations report needs to know of a stored row before deciding to
// decode it: the values of a few payload keys, read by SQLite without the row
// being decoded, and the row's own columns. A report of a few days reads a
// year of records this way and decodes only the rows that can change it.
struct OperationsReportRowProbe {
    std::int64_t rowId = 0;
    // The JSON list of the keys' values (null for an absent key); none when
    // SQLite does not read the payload as JSON.
    std::optional<std::string> values;
    std::optional<std::string> createdAt;
    std::optional<std::string> localId;
    std::optional<std::string> entityUuid;

    // The probes of every row of `resource`, in no particular order, for two
    // keys or more. A database error reaches the caller.
    static QCoro::Task<std::vector<OperationsReportRowProbe>> readAll(LocalDatabase& db, QString resource,
                                                                     std::vector<std::string> keys);

    // The date and uuid a row would be read with, when the probe tells them,
    // and whether the date test may keep it (always, when not known).
    struct Facts {
        std::int64_t rowId = 0;
        bool known = false;
        std::string dateText;
        std::string uuid;
        bool mayBeInRange = true;
    };
    // The first `dateKeys` values are the date keys in order, the next ones the
    // uuid keys; the row's columns fill in as the row readers do.
    static Facts factsOf(const OperationsReportRowProbe& probe, std::size_t dateKeys,
                         const OperationsReportService::RangeBounds& range);

    // The ids, in the order given, of the rows whose decoding can change the
    // report of the range: each row the date test may keep and, when rows claim
    // their uuid before the date test, each row sharing a uuid with one of them.
    // Every row when a row the date test may keep is not known.
    static std::vector<std::int64_t> rowsToDecode(const std::vector<Facts>& rows, bool claimsUuid);
};
