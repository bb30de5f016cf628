#pragma once

#include "core/db/lean_movement_reader.h"
#include "services/dashboard_local_figures.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// What the stock movements do to each product key, kept between dashboard
// fetches so that one new sale reads its own movements and not the year's.
// Per key: the last "set" and the changes after it, in reading order (creation
// time, then row id), which replay to the very numbers a pass over every
// movement gives; a row that comes between kept ones takes its place. Brought
// up to date with the rows added since; read again whole when the connection
// or the workspace shown changed, a movement row was changed or deleted
// (temporary triggers of the connection say so) or the row count does not add up.
class DashboardStockLedger final {
public:
    static DashboardStockLedger& instance();

    // Adds the movements of the workspace shown to `figures`, after its
    // products. False, with nothing added, while another call is reading
    // (the caller reads the rows itself then). A database error reaches the
    // caller, and the ledger is read whole next time.
    QCoro::Task<bool> addMovements(LocalDatabase& db, DashboardLocalFigures& figures);
    // Reads every movement again on the next call.
    void forget();

    // How the last call brought the ledger up to date, for tests and timings.
    enum class LastRefresh { none, whole, added, unchanged };
    LastRefresh lastRefresh() const { return m_lastRefresh; }

private:
    // A row's place in the reading order.
    struct Place {
        std::string createdAt;
        std::int64_t rowId = 0;
        bool operator<(const Place& other) const;
    };
    struct KeyLedger {
        Place first;
        std::optional<double> set;
        Place setAt;
        // After `setAt`, in reading order; a removal is the negated quantity.
        std::vector<std::pair<Place, double>> changes;
    };

    struct RowFacts {
        Place place;
        DashboardLocalFigures::MovementFacts facts;
    };

    // Runs off the user-interface thread, on one row.
    static std::optional<RowFacts> rowFacts(const LeanMovementReader::RawRow& row, const Json& payload);
    void apply(Place place, const DashboardLocalFigures::MovementFacts& facts);
    // Adds every kept key's stock to `figures`; runs off the user-interface thread.
    void replay(DashboardLocalFigures& figures) const;
    QCoro::Task<> readWhole(LocalDatabase& db);
    // False when the rows added since cannot be told apart from other changes.
    QCoro::Task<bool> readAdded(LocalDatabase& db);

    bool m_busy = false;
    bool m_valid = false;
    quint64 m_connection = 0;
    bool m_demo = false;
    quint64 m_rewrites = 0;
    // Rows of the resource up to m_lastRowId, shown or not.
    std::int64_t m_rowCount = 0;
    std::int64_t m_lastRowId = 0;
    std::unordered_map<std::string, KeyLedger> m_keys;
    LastRefresh m_lastRefresh = LastRefresh::none;
};
