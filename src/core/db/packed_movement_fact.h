#pragma once

#include "core/db/stock_movement_facts.h"

#include <string>
#include <string_view>

// The fields of a stock-movement fact a rebuild reads, packed into one value:
// SQLite hands a row's one blob over far faster than a dozen columns, and a
// rebuild reads every fact. Texts equal to an earlier one of the same fact are
// stored once. The row id and the workspace stay columns of their own.
// Numbers are stored little-endian whatever the machine, so a file moved
// between machines reads the same.
class PackedMovementFact {
public:
    PackedMovementFact() = delete;

    // The packed fields of `fact`; a date is kept with its JSON kind, as
    // StockMovementFactView::kept keeps it.
    static std::string pack(const StockMovementFact& fact);
    // Fills the fields of `view` (all but its row id and workspace) with
    // views into `packed`; false, `view` then of no use, when `packed` is not
    // what pack() writes.
    static bool unpack(std::string_view packed, StockMovementFactView& view);
};
