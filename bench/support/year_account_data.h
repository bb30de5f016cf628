#pragma once

#include "core/utils/json.h"

#include <QDate>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SqliteConnection;

namespace benchdata {

// A shop's year: a catalogue with opening stock, sales spread over the days
// with their stock movements (one "VENTE" per line) and cash receipts, a few
// cancelled sales and the most recent ones not yet synchronised.
struct YearAccountOptions {
    std::size_t products = 500;
    std::size_t sales = 100000;
    int days = 365;
    int cancelledPercent = 2;
    int unsyncedPercent = 10;
    // Extra records of the operations report, spread over the same days:
    // expenses (most validated, each with its cash exit), stock entries and
    // manual cash movements.
    std::size_t expenses = 0;
    std::size_t stockEntries = 0;
    std::size_t manualCashMovements = 0;
    // The last day with sales; today when null.
    QDate lastDay;
    std::uint32_t seed = 20240503;
};

struct YearAccountRecord {
    Json payload;
    std::string uuid;
    // Local time, ISO-8601 without offset.
    std::string createdAt;
    bool synced = true;
};

struct YearAccountData {
    std::vector<YearAccountRecord> products;
    std::vector<YearAccountRecord> sales;
    std::vector<YearAccountRecord> stockMovements;
    std::vector<YearAccountRecord> caisses;
    std::vector<YearAccountRecord> cashMovements;
    std::vector<YearAccountRecord> depenses;
};

// The same options always give the same data.
YearAccountData generateYearAccount(const YearAccountOptions& options);

// Writes every record into the file open on `connection`, in one transaction;
// unsynchronised records as "pending" rows.
void writeYearAccountRows(SqliteConnection& connection, const YearAccountData& data);

// Opens the account file `account` in the process-wide database and fills it
// with the year of `options` unless an earlier run already did.
void openYearAccount(const QString& account, const YearAccountOptions& options = {});

} // namespace benchdata
