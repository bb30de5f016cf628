#include "core/cache/local_movement_list.h"

#include <algorithm>
#include <iterator>
#include <utility>

LocalMovementList::LocalMovementList(std::vector<StockMovement> movements)
{
    *this = LocalMovementList().with(std::move(movements));
}

LocalMovementList LocalMovementList::with(std::vector<StockMovement> added) const
{
    const std::size_t total = size() + added.size();
    // Earlier chunks no larger than the new one join it, as carries do in a
    // binary count: the chain stays a few dozen chunks long (its reading and
    // its release never go deep) and each movement is copied a few times in all.
    std::vector<StockMovement> joined = std::move(added);
    std::shared_ptr<const Chunk> previous = m_last;
    while (previous && previous->movements.size() <= joined.size()) {
        std::vector<StockMovement> merged;
        merged.reserve(previous->movements.size() + joined.size());
        merged.insert(merged.end(), previous->movements.begin(), previous->movements.end());
        std::move(joined.begin(), joined.end(), std::back_inserter(merged));
        joined = std::move(merged);
        previous = previous->previous;
    }
    // Always a new chunk, even for nothing added: readers that compare lists see a write.
    LocalMovementList out;
    out.m_last = std::make_shared<const Chunk>(Chunk{std::move(previous), std::move(joined), total});
    return out;
}

std::vector<const LocalMovementList::Chunk*> LocalMovementList::chunksInOrder() const
{
    std::vector<const Chunk*> chunks;
    for (const Chunk* chunk = m_last.get(); chunk != nullptr; chunk = chunk->previous.get())
        chunks.push_back(chunk);
    std::reverse(chunks.begin(), chunks.end());
    return chunks;
}

std::vector<StockMovement> LocalMovementList::toVector() const
{
    std::vector<StockMovement> out;
    out.reserve(size());
    forEach([&out](const StockMovement& movement) { out.push_back(movement); });
    return out;
}
