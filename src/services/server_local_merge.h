#pragma once

#include "core/utils/keep_one_per_key.h"
#include "models/sync_bookkeeping.h"

#include <cstdint>
#include <string>
#include <vector>

// How the expense and cash movement lists join the server's records with the
// device's.
class ServerLocalMerge {
public:
    ServerLocalMerge() = delete;

    // A record's key: "uuid:" and its uuid, else "ref:" and its reference
    // (each trimmed and lower-case, when not blank), else "id:" and its id.
    static std::string key(const std::string& uuid, const std::string& reference, std::int64_t id);

    // The server's records, then the device's, one per key in the order keys
    // first appear: a synced record gives way to an unsynced one.
    template <typename Record, typename KeyOf>
    static std::vector<Record> merge(const std::vector<Record>& server, const std::vector<Record>& local,
                                     KeyOf keyOf)
    {
        std::vector<Record> all = server;
        all.insert(all.end(), local.begin(), local.end());
        return keepOnePerKey(all, keyOf, [](const Record& later, const Record& kept) {
            return isSynced(kept) && !isSynced(later);
        });
    }

private:
    static bool isSynced(const SyncBookkeeping& record);
};
