/*
 * Runs one list with repeated keys through keepOnePerKey under several rules and compares the
 * names that survive, in order. The rule gets the later entry and the one kept so far, and answers
 * whether the later one takes over.
 */
#include "core/utils/keep_one_per_key.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string key;
    int rank = 0;
    std::string name;
};

using Replaces = std::function<bool(const Entry& later, const Entry& kept)>;

std::vector<std::string> namesKept(const std::vector<Entry>& entries, const Replaces& replaces)
{
    std::vector<std::string> names;
    for (const Entry& entry : keepOnePerKey(entries, [](const Entry& e) { return e.key; }, replaces))
        names.push_back(entry.name);
    return names;
}

// Each key stays where it first appears, whichever of its entries is kept there.
TEST(KeepOnePerKey, KeysKeepTheirFirstPlaceWhicheverEntryWins)
{
    // Key b comes with ranks 1, 3, 2 and key a twice with rank 2. Under "higher rank" b3 replaces
    // b1 and then holds against b2, though b2 comes last; only the tie on a tells that rule from
    // "rank not lower".
    const std::vector<Entry> entries = {{"b", 1, "b1"}, {"a", 2, "a2"}, {"b", 3, "b3"},
                                        {"c", 1, "c1"}, {"a", 2, "a2bis"}, {"b", 2, "b2"}};
    struct Case {
        const char* rule;
        Replaces replaces;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"never", [](const Entry&, const Entry&) { return false; }, {"b1", "a2", "c1"}},
        {"always", [](const Entry&, const Entry&) { return true; }, {"b2", "a2bis", "c1"}},
        {"higher rank", [](const Entry& later, const Entry& kept) { return later.rank > kept.rank; },
         {"b3", "a2", "c1"}},
        // A tie goes to the later entry.
        {"rank not lower", [](const Entry& later, const Entry& kept) { return later.rank >= kept.rank; },
         {"b3", "a2bis", "c1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesKept(entries, c.replaces), c.kept) << c.rule;
    EXPECT_TRUE(namesKept({}, cases.front().replaces).empty());
}

} // namespace
