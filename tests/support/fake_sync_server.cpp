/*
 * Serves scripted pushes and pulls to tests from state held in memory. A push enters handle, where
 * check logs breaches without refusing, behaviourFor picks the outcome, and a push that gets past
 * the script and the product test is stored, turned into a change by recordWrite and acknowledged
 * through ackBody. handlePull later serves those changes to a cursor older than their stamp. One
 * non-recursive mutex guards the shared state: store, knows, check, behaviourFor, ackBody and
 * recordWrite expect it held, so none of them may call a public method that locks.
 */
#include "support/fake_sync_server.h"

#include <set>

using Reply = FakeBackOffice::Reply;

namespace {

// Keys are matched whole, in both spellings, so "id" and "server_id" pass.
const std::set<std::string> kLocalIdKeys{"client_id",  "produit_id", "caisse_id", "facture_id", "sale_id",   "invoice_id",
                                         "product_id", "payment_id", "clientId",  "produitId",  "caisseId",  "factureId",
                                         "saleId",     "invoiceId",  "productId", "paymentId"};

// The two movement types share one key name, so code that looks for foreign keys must compare key
// names, not types. A type absent here is identified by "entity_uuid" inside its data.
const std::map<std::string, std::string> kUuidKeys{
    {"client", "client_uuid"},        {"product", "produit_uuid"},          {"caisse", "caisse_uuid"},
    {"sale", "sale_uuid"},            {"stock_movement", "mouvement_uuid"}, {"caisse_movement", "mouvement_uuid"},
    {"depense_category", "depense_categorie_uuid"}, {"depense", "depense_uuid"}};

// Reports a key whatever its value, even null, and still descends into it. A body
// {"items":[{"data":{"sale_id":4}}]} yields "local id key /items/0/data/sale_id".
void findLocalIds(const Json& value, const std::string& path, std::vector<std::string>& out)
{
    if (value.is_object()) {
        for (const auto& [key, inner] : value.items()) {
            if (kLocalIdKeys.count(key))
                out.push_back("local id key " + path + "/" + key);
            findLocalIds(inner, path + "/" + key, out);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            findLocalIds(value[i], path + "/" + std::to_string(i), out);
    }
}

// A missing key, a value that is not a string and an empty string all come back as "", so callers
// treat the three alike.
std::string text(const Json& map, const char* key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

FakeSyncServer::FakeSyncServer(FakeBackOffice& office)
    : m_office(&office)
{
    // Both handlers capture this, so the server must stay at its address and outlive any request
    // the office still passes to them.
    office.scriptHandler("POST", kChunkPath, [this](const FakeBackOffice::Request& request) { return handle(request); });
    office.scriptHandler("POST", kPullPath, [this](const FakeBackOffice::Request& request) { return handlePull(request); });
}

void FakeSyncServer::setAckForm(AckForm form)
{
    std::lock_guard lock(m_mutex);
    m_form = form;
}

void FakeSyncServer::scriptSyncId(const std::string& syncId, Behaviour behaviour, int times)
{
    std::lock_guard lock(m_mutex);
    // Replaces an earlier script for the same sync id together with what was left of its count.
    m_bySyncId[syncId] = Script{behaviour, times};
}

void FakeSyncServer::scriptType(const std::string& type, Behaviour behaviour, int times)
{
    std::lock_guard lock(m_mutex);
    m_byType[type] = Script{behaviour, times};
}

void FakeSyncServer::scriptNext(int count, Behaviour behaviour)
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < count; ++i)
        m_next.push_back(behaviour);
}

void FakeSyncServer::setServerErrorBody(Json body)
{
    std::lock_guard lock(m_mutex);
    m_errorBody = std::move(body);
}

std::vector<std::string> FakeSyncServer::violations() const
{
    std::lock_guard lock(m_mutex);
    return m_violations;
}

std::vector<Json> FakeSyncServer::pushedItems() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

std::vector<std::string> FakeSyncServer::pushedSyncIds() const
{
    std::vector<std::string> ids;
    // pushedItems takes the lock and returns a copy, so this method must not lock as well. An item
    // without a text sync_id gives "", which keeps the positions equal to those of pushedItems.
    for (const Json& item : pushedItems())
        ids.push_back(text(item, "sync_id"));
    return ids;
}

std::optional<qint64> FakeSyncServer::serverId(const std::string& type, const std::string& uuid) const
{
    std::lock_guard lock(m_mutex);
    const auto records = m_records.find(type);
    if (records == m_records.end())
        return std::nullopt;
    const auto it = records->second.find(uuid);
    return it == records->second.end() ? std::nullopt : std::optional<qint64>(it->second);
}

std::size_t FakeSyncServer::recordCount(const std::string& type) const
{
    std::lock_guard lock(m_mutex);
    const auto records = m_records.find(type);
    return records == m_records.end() ? 0 : records->second.size();
}

// Adds no change, so a seeded record satisfies the product test and has an id, but no pull serves
// it.
qint64 FakeSyncServer::seed(const std::string& type, const std::string& uuid)
{
    std::lock_guard lock(m_mutex);
    return store(type, uuid);
}

// One counter runs across the types: a first product gets 1 and a first sale then gets 2. A known
// uuid returns its old id and leaves the counter alone, which makes retried pushes idempotent.
qint64 FakeSyncServer::store(const std::string& type, const std::string& uuid)
{
    auto& records = m_records[type];
    const auto it = records.find(uuid);
    if (it != records.end())
        return it->second;
    return records[uuid] = ++m_counter;
}

bool FakeSyncServer::knows(const std::string& type, const std::string& uuid) const
{
    const auto records = m_records.find(type);
    return records != m_records.end() && records->second.count(uuid) > 0;
}

// A script for the sync id wins, then the queue of next answers, then the script for the type. A
// push caught by its sync id leaves the queue untouched. Call this once per push, since it uses up
// a scripted answer.
FakeSyncServer::Behaviour FakeSyncServer::behaviourFor(const std::string& syncId, const std::string& type)
{
    const auto take = [](std::map<std::string, Script>& scripts, const std::string& key) -> std::optional<Behaviour> {
        const auto it = scripts.find(key);
        // With times = 2 the count goes 2, 1, 0: two scripted answers, after which the search
        // falls through to the next source. A negative count is never decremented and so lasts for
        // good.
        if (it == scripts.end() || it->second.remaining == 0)
            return std::nullopt;
        if (it->second.remaining > 0)
            --it->second.remaining;
        return it->second.behaviour;
    };
    if (const auto byId = take(m_bySyncId, syncId))
        return *byId;
    if (!m_next.empty()) {
        const Behaviour next = m_next.front();
        m_next.pop_front();
        return next;
    }
    if (const auto byType = take(m_byType, type))
        return *byType;
    return Behaviour::Ack;
}

// Appends to m_violations and leaves the answer to handle. Without exactly one item it stops
// early, so such a request yields that single breach.
void FakeSyncServer::check(const FakeBackOffice::Request& request, const Json& body)
{
    const auto items = body.find("items");
    if (items == body.end() || !items->is_array() || items->size() != 1) {
        m_violations.push_back("request without exactly one item");
        return;
    }
    const Json& item = items->front();
    const std::string type = text(item, "type");
    if (const auto key = kUuidKeys.find(type); key != kUuidKeys.end()) {
        int uuidKeys = 0;
        for (const auto& [other, uuidKey] : kUuidKeys) {
            (void)other;
            // Comparing key names keeps a stock movement's own mouvement_uuid from counting as
            // foreign because caisse_movement lists it too. On a sale that same key is reported
            // twice, once for each movement type.
            if (uuidKey != key->second && item.contains(uuidKey))
                m_violations.push_back(type + " item carries " + uuidKey);
        }
        uuidKeys += item.contains(key->second) ? 1 : 0;
        // A key that is present but null, empty or not text counts as missing.
        if (uuidKeys != 1 || text(item, key->second.c_str()).empty())
            m_violations.push_back(type + " item without " + key->second);
    }
    // Searches the whole body, so keys beside "items" are covered as well.
    findLocalIds(body, "", m_violations);
    // The contains test has to come first: operator[] on a const Json requires the key to exist.
    if (type == "sale" && item.contains("data")) {
        for (const char* linesKey : {"lignes", "lines"}) {
            const auto lines = item["data"].find(linesKey);
            if (lines == item["data"].end() || !lines->is_array())
                continue;
            for (const Json& line : *lines) {
                // Size two plus both names means exactly these keys; the type of the values is not
                // looked at.
                if (!line.is_object() || line.size() != 2 || !line.contains("produit_uuid") || !line.contains("quantite"))
                    m_violations.push_back("sale line " + line.dump());
            }
        }
    }
    if (request.header("X-Device-ID") != text(body, "device_id"))
        m_violations.push_back("X-Device-ID " + request.header("X-Device-ID") + " differs from body " + text(body, "device_id"));
}

Json FakeSyncServer::ackBody(const Json& ack, const std::string& type) const
{
    switch (m_form) {
    case AckForm::Items:
        return Json{{"items", Json::array({ack})}};
    case AckForm::Results:
        return Json{{"results", Json::array({ack})}};
    case AckForm::Data:
        return Json{{"data", ack}};
    case AckForm::Item:
        return Json{{"item", ack}};
    case AckForm::Synced:
        return Json{{"synced", Json::array({ack})}};
    // The group name is the type plus "s", so a sale sits at mappings.sales[0]. The entry loses
    // its type, which the group now carries, and its status reads "ok" instead of "synced".
    case AckForm::MappingsByType: {
        Json entry = ack;
        entry.erase("type");
        entry["status"] = "ok";
        return Json{{"mappings", Json{{type + "s", Json::array({entry})}}}};
    }
    case AckForm::MappingsList:
        return Json{{"mappings", Json::array({ack})}};
    }
    return Json::object();
}

Reply FakeSyncServer::handle(const FakeBackOffice::Request& request)
{
    std::lock_guard lock(m_mutex);
    const Json body = request.json();
    if (!body.is_object()) {
        m_violations.push_back("body is not a JSON object");
        return Reply::json(400, {{"message", "bad body"}});
    }
    // Runs before any refusal or scripted failure, so breaches are logged for requests that end in
    // an error too.
    check(request, body);
    const auto items = body.find("items");
    // Several items are not refused here: check has logged the breach, and the first item alone is
    // handled.
    if (items == body.end() || !items->is_array() || items->empty())
        return Reply::json(400, {{"message", "no item"}});
    const Json item = items->front();
    // Recorded before the outcome is known, so retries and failed pushes appear in pushedItems
    // too.
    m_items.push_back(item);
    const std::string syncId = text(item, "sync_id");
    const std::string type = text(item, "type");
    const auto uuidKey = kUuidKeys.find(type);
    const Json itemData = item.value("data", Json::object());
    // Known types carry their uuid on the item, others in data. With neither, the sync id stands
    // in, so a repeat under a new sync id makes a new record.
    std::string uuid = uuidKey == kUuidKeys.end() ? text(itemData, "entity_uuid") : text(item, uuidKey->second.c_str());
    if (uuid.empty())
        uuid = syncId;

    const Behaviour behaviour = behaviourFor(syncId, type);
    switch (behaviour) {
    case Behaviour::Ack:
    // These take the ordinary path and differ from Ack only after the write, so a missing product
    // still turns them into "pending".
    case Behaviour::AppliedDrop:
    case Behaviour::DoubleAck:
        break;
    case Behaviour::NoAck:
        // Applied, but the answer proves nothing.
        store(type, uuid);
        // The id is now taken and a retry will be acknowledged with it, but no change was
        // recorded, so pulls do not show this push.
        return Reply::json(200, Json::object());
    // From here down the scripted answers return before store, so the server keeps no record and a
    // retry starts afresh.
    case Behaviour::Waiting:
        return Reply::json(200, {{"items", Json::array({{{"sync_id", syncId}, {"status", "waiting"}, {"reason", "SERVER_BUSY"}}})}});
    case Behaviour::Rejected:
        return Reply::json(200, {{"items", Json::array({{{"sync_id", syncId}, {"status", "rejected"}, {"reason", "refused_by_server"}}})}});
    case Behaviour::Validation:
        return Reply::json(422, {{"message", "Le champ nom est obligatoire"}, {"errors", {{"nom", {"obligatoire"}}}}});
    case Behaviour::ServerError:
        return Reply::json(500, m_errorBody);
    case Behaviour::RawUnavailable:
        return Reply::text(503, "Service Unavailable");
    case Behaviour::Unauthorized:
        return Reply::json(401, {{"message", "Unauthenticated."}});
    case Behaviour::Stall:
        return Reply::neverAnswer();
    case Behaviour::Drop:
        return Reply::closeWithoutAnswer();
    }

    // A movement or sale naming a product the server lacks waits on the server's side.
    const Json data = item.value("data", Json::object());
    // A movement or line without a text produit_uuid adds "", which is normally unknown and leads
    // to "pending". A sale without lines names no product and goes through.
    std::vector<std::string> products;
    if (type == "stock_movement")
        products.push_back(text(data, "produit_uuid"));
    if (type == "sale") {
        for (const char* linesKey : {"lignes", "lines"}) {
            if (data.contains(linesKey) && data[linesKey].is_array()) {
                for (const Json& line : data[linesKey])
                    products.push_back(line.is_object() ? text(line, "produit_uuid") : std::string());
            }
        }
    }
    // Every product is tested before anything is stored. A sale naming known A and unknown B
    // leaves no record; once B is pushed, a retry of the sale is synced.
    for (const std::string& product : products) {
        if (!knows("product", product))
            return Reply::json(200, {{"items", Json::array({{{"sync_id", syncId}, {"status", "pending"}, {"reason", "missing_product"}}})}});
    }

    // Must precede recordWrite, which reads the id through operator[] and would otherwise insert a
    // record with id 0.
    const qint64 id = store(type, uuid);
    recordWrite(type, uuid, item, text(body, "device_id"));
    if (behaviour == Behaviour::AppliedDrop)
        return Reply::closeWithoutAnswer();
    Json ack{{"sync_id", syncId}, {"type", type}, {"status", "synced"}};
    ack[uuidKey == kUuidKeys.end() ? "entity_uuid" : uuidKey->second] = uuid;
    ack["server_id"] = id;
    Json answer = ackBody(ack, type);
    if (behaviour == Behaviour::DoubleAck) {
        // The second copy goes into a top-level array, which the Items, Results, Synced and
        // MappingsList forms have.
        for (auto& [key, value] : answer.items()) {
            if (value.is_array())
                value.push_back(value.front());
        }
    }
    return Reply::json(200, answer);
}

// ---- Pull ----

namespace {

// The record of a change, where the merge reads it.
const Json* recordOf(const Json& change)
{
    // "payload" wins over "data", and a change with neither is its own record. The pointer leads
    // into the change, so it is valid only while the change lives unmodified.
    for (const char* key : {"payload", "data"}) {
        const auto it = change.find(key);
        if (it != change.end())
            return &*it;
    }
    return &change;
}

// A change is due when its record has no text time or one after the cursor
// (fixed-width UTC stamps compare as text).
bool dueAfter(const Json& change, const std::string& cursor)
{
    if (cursor.empty())
        return true;
    const Json* record = recordOf(change);
    if (!record->is_object())
        return true;
    const auto time = record->find("updated_at");
    if (time == record->end() || !time->is_string())
        return true;
    // Strictly later: a record stamped 00:00:00.000Z is not due for a cursor of that same stamp.
    // Tests must move the server clock forward for a later write to show up past such a cursor.
    return time->get<std::string>() > cursor;
}

} // namespace

void FakeSyncServer::recordWrite(const std::string& type, const std::string& uuid, const Json& item,
                                 const std::string& deviceId)
{
    // Starts from the pushed data and then overwrites the server's own fields, so an id, time or
    // version sent by the device does not survive.
    Json record = item.value("data", Json::object());
    if (!record.is_object())
        record = Json::object();
    const auto uuidKey = kUuidKeys.find(type);
    record["id"] = m_records[type][uuid];
    record[uuidKey == kUuidKeys.end() ? "entity_uuid" : uuidKey->second] = uuid;
    record["updated_at"] = m_serverTime;
    // Counted per type and uuid from 1, so pushing the same record again gives version 2.
    record["sync_version"] = ++m_versions[type + "|" + uuid];
    record["device_id"] = deviceId;
    std::string serial = std::to_string(++m_operations);
    // Pads to twelve digits, so operation 7 ends in 000000000007. The size test keeps the unsigned
    // subtraction from wrapping on a longer number.
    serial.insert(0, serial.size() < 12 ? 12 - serial.size() : 0, '0');
    record["operation_uuid"] = "0000aaaa-0000-4000-8000-" + serial;
    // Changes are appended, not merged: a record pushed twice is served twice, in write order.
    m_changes.push_back(Json{{"type", type}, {"action", "upsert"}, {"data", record}});
}

void FakeSyncServer::setServerTime(const std::string& iso)
{
    std::lock_guard lock(m_mutex);
    // Changes already recorded keep their stamp. The width must stay fixed because stamps are
    // compared as text.
    m_serverTime = iso;
}

void FakeSyncServer::setPullForm(PullForm form)
{
    std::lock_guard lock(m_mutex);
    m_pullForm = form;
}

void FakeSyncServer::useCamelServerTime(bool camel)
{
    std::lock_guard lock(m_mutex);
    m_camelServerTime = camel;
}

void FakeSyncServer::addChange(Json change)
{
    std::lock_guard lock(m_mutex);
    // Stores no record, so a product announced this way stays unknown to sales and movements until
    // it is seeded or pushed.
    m_changes.push_back(std::move(change));
}

void FakeSyncServer::addDelete(const std::string& type, const std::string& uuid)
{
    std::lock_guard lock(m_mutex);
    // A uuid not yet known gets an id here. The record remains in m_records, and the change names
    // it by id, without its uuid.
    const qint64 id = store(type, uuid);
    m_changes.push_back(Json{{"type", type}, {"action", "delete"}, {"server_id", id},
                             {"data", {{"id", id}, {"updated_at", m_serverTime}}}});
}

void FakeSyncServer::scriptNextPull(FakeBackOffice::Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_pullReplies.push_back(std::move(reply));
}

std::vector<Json> FakeSyncServer::changesAfter(const std::string& lastSyncAt) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Json> due;
    for (const Json& change : m_changes) {
        if (dueAfter(change, lastSyncAt))
            due.push_back(change);
    }
    return due;
}

std::vector<Json> FakeSyncServer::pullRequests() const
{
    std::vector<Json> bodies;
    // Reads the office's request log rather than this object's guarded state, hence no lock.
    for (const auto& request : m_office->requestsTo("POST", kPullPath))
        bodies.push_back(request.json());
    return bodies;
}

Reply FakeSyncServer::handlePull(const FakeBackOffice::Request& request)
{
    std::unique_lock lock(m_mutex);
    // A scripted reply goes out before the body is read, so the cursor plays no part and each
    // reply serves one pull.
    if (!m_pullReplies.empty()) {
        Reply reply = m_pullReplies.front();
        m_pullReplies.pop_front();
        return reply;
    }
    const Json body = request.json();
    const std::string cursor = body.is_object() ? text(body, "last_sync_at") : std::string();
    // changesAfter locks the same mutex, which a thread may not lock twice, so it is released
    // around the call.
    lock.unlock();
    const std::vector<Json> due = changesAfter(cursor);
    lock.lock();

    Json answer = Json::object();
    switch (m_pullForm) {
    case PullForm::Changes:
        answer["changes"] = due;
        break;
    case PullForm::Items:
        answer["items"] = due;
        break;
    case PullForm::DataObject: {
        Json data = Json::object();
        // Groups bare records by type, as in {"data":{"product":[r1,r2]}}; the action and a
        // top-level server_id are not carried over.
        for (const Json& change : due) {
            const std::string type = text(change, "type");
            if (!data.contains(type))
                data[type] = Json::array();
            data[type].push_back(*recordOf(change));
        }
        answer["data"] = std::move(data);
        break;
    }
    }
    answer[m_camelServerTime ? "serverTime" : "server_time"] = m_serverTime;
    return Reply::json(200, answer);
}
