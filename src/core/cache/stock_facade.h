#pragma once

#include "models/stock_data.h"
#include "models/stock_movement.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// How much of each product is in stock, synchronously, from the memory cache
// alone. Results are memoised on the identity of the cached lists (each cache
// write publishes new lists), so repeated reads between writes cost nothing.
// The picture is shared, never copied for a reader: one that needs to change
// it makes its own copy.
class StockFacade final {
public:
    using StockMap = std::unordered_map<std::string, double>;

    // The picture as an immutable shared value; a reader may keep it.
    static std::shared_ptr<const StockData> getStockData();
    // The same picture without a copy, valid until the memory cache's next
    // write: read it at once, never keep the reference.
    static const StockData& stockDataView();
    // Lower-case product uuid -> quantity, from getStockData's lines (a copy
    // of every line: a sale reads stockLine for its own products instead).
    static StockMap getStockMapByProductUuid();
    // The stock line of one product (uuid compared as a key), none when the
    // picture has no line for it. Valid until the memory cache's next write,
    // as stockDataView is.
    static const StockItem* stockLine(const std::string& uuid);
    // 0 when the product is unknown.
    static double getStockByProductUuid(const std::string& uuid);
    static StockMap computeStock();
    static StockMap computeStockFromMovements(const std::vector<StockMovement>& movements);
    // Counts movements just written on this device (a sale's) at once, without
    // waiting for a rebuild: only the products they touch are counted again.
    // They stay counted until the memory cache's movement list holds them.
    static void applyLocalMovements(const std::vector<StockMovement>& movements);
    // Lets go of a picture the memory cache no longer publishes (and of the
    // lists it was made from) at once instead of at the next read: a rebuild
    // calls it before reading and after publishing, so a year of old
    // movements is not held beside the ones it reads and makes.
    static void releaseStalePicture();

    // How many times computeStockFromMovements counted a whole list; tests use
    // it to see that a local movement was patched in, not counted again.
    static std::size_t _fullComputationCount();
    // Where the last full computation spent its time, in milliseconds (the
    // benchmark prints it).
    struct ComputationTimes {
        double products = 0;   // canonical products and their look-ups
        double validation = 0; // every movement judged (none copied)
        double records = 0;    // compact records of the kept movements, and the listed movements copied
        double counting = 0;   // de-duplication and totals
        double index = 0;      // stock lines and the picture's look-ups
    };
    static const ComputationTimes& _lastComputationTimes();
};
