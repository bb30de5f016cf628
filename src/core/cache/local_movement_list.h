#pragma once

#include "models/stock_movement.h"

#include <cstddef>
#include <memory>
#include <vector>

// The movements written on this device that the cached movement list does not
// hold yet, in the order added. An immutable value: a list with more movements
// is a new value that shares the earlier movements, so adding costs what is
// added, however many the day already holds. Two values are the same list
// when they share their identity.
class LocalMovementList {
public:
    LocalMovementList() = default;
    explicit LocalMovementList(std::vector<StockMovement> movements);

    bool empty() const { return size() == 0; }
    std::size_t size() const { return m_last ? m_last->total : 0; }
    // This list with `added` after its movements.
    LocalMovementList with(std::vector<StockMovement> added) const;
    // Calls `visit` on each movement, in the order added.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        for (const Chunk* chunk : chunksInOrder()) {
            for (const StockMovement& movement : chunk->movements)
                visit(movement);
        }
    }
    std::vector<StockMovement> toVector() const;

    // Identity: a list compares equal only to itself and its copies.
    bool operator==(const LocalMovementList& other) const { return m_last == other.m_last; }

private:
    struct Chunk {
        std::shared_ptr<const Chunk> previous;
        std::vector<StockMovement> movements;
        std::size_t total = 0;
    };
    std::vector<const Chunk*> chunksInOrder() const;

    std::shared_ptr<const Chunk> m_last;
};
