#include "core/utils/singleton_registry.h"

#include <vector>

namespace {
std::vector<std::function<void()>>& entries()
{
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

void SingletonRegistry::add(std::function<void()> destroy)
{
    entries().push_back(std::move(destroy));
}

void SingletonRegistry::destroyAll()
{
    // A destructor may create or register another service; keep going until empty.
    while (!entries().empty()) {
        auto destroy = std::move(entries().back());
        entries().pop_back();
        destroy();
    }
}
