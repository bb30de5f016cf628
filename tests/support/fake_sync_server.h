#pragma once

#include "support/fake_back_office.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The back office's push and pull endpoints over a FakeBackOffice: records per type keyed
// by UUID with counter ids (a UUID pushed again keeps its id), a check of every
// request (one item, its type's one uuid key, no local id key at any depth, sale
// lines of {produit_uuid, quantite} only, the X-Device-ID header equal to the
// body's device_id), explicit acknowledgements in the chosen form, "pending"
// for a movement or sale naming a product it lacks, and scripted misbehaviour
// per sync id, per type or for the next requests.
//
// Every accepted push is a server write: it becomes a pulled change (the
// record with `id`, its uuid key, `updated_at` from the server clock,
// `sync_version`, the pushing device's `device_id`, a new `operation_uuid`), so
// this device's pull gets its echoes. The pull answers every change whose
// record's `updated_at` is strictly after the request's `last_sync_at` (all
// without one; a change without a text time always), in the chosen form, with
// the server clock as `server_time` (or `serverTime`).
class FakeSyncServer final {
public:
    static constexpr const char* kChunkPath = "/api/v1/ordamontex/sync/chunk";
    static constexpr const char* kPullPath = "/api/v1/ordamontex/sync/pull";

    // `changes` list, `data` object of resource words, `items` list.
    enum class PullForm { Changes, DataObject, Items };

    enum class AckForm { Items, Results, Data, Item, Synced, MappingsByType, MappingsList };
    // AppliedDrop: the write is kept and served to pulls, then the connection
    // closes without an answer (an acknowledgement lost on the way).
    // DoubleAck: the acknowledgement comes twice in the one answer.
    enum class Behaviour {
        Ack, NoAck, Waiting, Rejected, Validation, ServerError, RawUnavailable, Unauthorized, Stall, Drop, AppliedDrop,
        DoubleAck
    };

    explicit FakeSyncServer(FakeBackOffice& office);

    void setAckForm(AckForm form);
    // Scripts the answer to a sync id / a type; `times` answers, then acks again (-1: for good).
    void scriptSyncId(const std::string& syncId, Behaviour behaviour, int times = -1);
    void scriptType(const std::string& type, Behaviour behaviour, int times = -1);
    // The next `count` requests, whatever they carry.
    void scriptNext(int count, Behaviour behaviour);
    // The JSON body of the 500 answer.
    void setServerErrorBody(Json body);

    // Breaches of the wire rules seen so far, one text each.
    std::vector<std::string> violations() const;
    // The items received, in arrival order.
    std::vector<Json> pushedItems() const;
    std::vector<std::string> pushedSyncIds() const;
    std::optional<qint64> serverId(const std::string& type, const std::string& uuid) const;
    std::size_t recordCount(const std::string& type) const;
    // Stores a record as already known to the server.
    qint64 seed(const std::string& type, const std::string& uuid);

    // ---- Pull ----
    // The server clock, as "YYYY-MM-DDTHH:MM:SS.mmmZ"; stamps writes and answers.
    void setServerTime(const std::string& iso);
    void setPullForm(PullForm form);
    // Answers the clock under "serverTime" instead of "server_time".
    void useCamelServerTime(bool camel);
    // A change of the server's own (another device's write, a delete, a list
    // payload, a "stocks" snapshot...), answered as given.
    void addChange(Json change);
    // A delete of the record the server knows under that type and uuid.
    void addDelete(const std::string& type, const std::string& uuid);
    // The next pull requests get these answers instead (201, 500, text, stall...).
    void scriptNextPull(FakeBackOffice::Reply reply);
    // The changes a pull with that cursor would get ("" for none).
    std::vector<Json> changesAfter(const std::string& lastSyncAt) const;
    // The bodies of the pull requests received, in order.
    std::vector<Json> pullRequests() const;

private:
    struct Script {
        Behaviour behaviour;
        int remaining;
    };
    FakeBackOffice::Reply handle(const FakeBackOffice::Request& request);
    Behaviour behaviourFor(const std::string& syncId, const std::string& type);
    void check(const FakeBackOffice::Request& request, const Json& body);
    qint64 store(const std::string& type, const std::string& uuid);
    bool knows(const std::string& type, const std::string& uuid) const;
    Json ackBody(const Json& ack, const std::string& type) const;
    FakeBackOffice::Reply handlePull(const FakeBackOffice::Request& request);
    void recordWrite(const std::string& type, const std::string& uuid, const Json& item, const std::string& deviceId);

    mutable std::mutex m_mutex;
    AckForm m_form = AckForm::Items;
    std::map<std::string, Script> m_bySyncId;
    std::map<std::string, Script> m_byType;
    std::deque<Behaviour> m_next;
    Json m_errorBody{{"message", "Erreur interne"}};
    std::vector<std::string> m_violations;
    std::vector<Json> m_items;
    std::map<std::string, std::map<std::string, qint64>> m_records;
    qint64 m_counter = 0;
    FakeBackOffice* m_office = nullptr;
    std::string m_serverTime = "2026-01-01T00:00:00.000Z";
    PullForm m_pullForm = PullForm::Changes;
    bool m_camelServerTime = false;
    std::vector<Json> m_changes;
    std::deque<FakeBackOffice::Reply> m_pullReplies;
    std::map<std::string, qint64> m_versions;
    qint64 m_operations = 0;
};
