#pragma once

#include "core/sync_engine/sync_send_result.h"
#include "core/utils/json.h"
#include "core/values/sync_item.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class EntityStore;
class SyncLedgers;
class SyncQueueStore;
struct SyncQueueEntry;

// One push round: the due queue items (at most kLimit) go to the server one per
// request, in type rank then creation order, and only what the server
// explicitly acknowledged is recorded as synced. An item is examined in named
// steps: acknowledgement already held, due time, type, working copy, duplicate
// checks, type-specific completion, the chunk item, then the request and its
// answer. The notices of the items confirmed go out once, when the round ends.
class SyncPushRound {
public:
    static constexpr int kLimit = 200;

    struct Stores {
        SyncQueueStore& queue;
        SyncLedgers& ledgers;
        EntityStore& entities;
    };
    struct Transport {
        std::function<QCoro::Task<SyncSendResult>(Json body)> send;
        std::function<QCoro::Task<QString>()> deviceId;
    };
    // An item the server confirmed: its business uuid, type and the payload sent.
    struct SyncedItem {
        QString entityUuid;
        QString type;
        Json payload;
    };
    // Told once per round about every item confirmed in it, in push order.
    using ItemsSyncedStep = std::function<QCoro::Task<>(std::vector<SyncedItem>)>;

    SyncPushRound(Stores stores, Transport transport, ItemsSyncedStep itemsSynced = {});
    // The account's stores and the server through SyncTransport.
    static Stores localStores();
    static Transport serverTransport();

    // {ok, sent, message[, sync_id, type, statusCode, body, errors]}. Throws
    // only what the queue read throws.
    QCoro::Task<Json> run();

    // Throws std::runtime_error unless the chunk item carries exactly the uuid key of its type.
    static void validateChunkItem(const Json& chunkItem);

private:
    // What the steps of one item share.
    struct Item {
        SyncItem queued;
        QString type;
        QString uuidKey;
        Json entityUuid; // the queue row's, or null
        Json working;    // the payload as it will be sent
        Json chunk;      // the chunk item built from it
    };

    QCoro::Task<> readAliasRepairs();
    // None to go on with the next item; else the result that ends the round.
    QCoro::Task<std::optional<Json>> pushItem(SyncItem queued);
    QCoro::Task<bool> settledByEarlierAcknowledgement(const QString& syncId);
    static bool notDueYet(const SyncItem& queued);
    std::optional<QString> knownType(const SyncItem& queued);
    static Json workingCopy(const SyncItem& queued, const QString& type, const QString& uuidKey);
    QCoro::Task<bool> alreadyOnServer(const Item& item);
    // False when the item was set aside (blocked) and is not sent.
    QCoro::Task<bool> completeForType(Item& item);
    QCoro::Task<bool> completeSale(Item& item);
    void buildChunkItem(Item& item) const;
    // The chunk item to send, or none when it was set aside (blocked).
    QCoro::Task<std::optional<Json>> sendableChunkItem(const Item& item);
    QCoro::Task<std::optional<Json>> send(Item& item, Json prepared);
    QCoro::Task<std::optional<Json>> readAcceptedAnswer(const Item& item, const Json& body);
    QCoro::Task<Json> readRefusedAnswer(const Item& item, int status, const std::string& text, const Json& request);
    // Retry later or fail for good; errors of its writes reach the caller.
    QCoro::Task<> handleFailure(const SyncItem& queued, QString error);
    QCoro::Task<> notifySynced();

    // False while the sale's client, register or one of its products still
    // has a due queue item of its own. Never throws.
    QCoro::Task<bool> canSyncSale(Json data);
    // Prepared for one type per sale check: the due items of that type.
    QCoro::Task<bool> hasPending(const QString& type, const QString& uuid,
                                 std::map<QString, std::vector<SyncQueueEntry>>& read);
    QCoro::Task<std::optional<Json>> prepareSendable(QString syncId, QString type, Json chunkItem);
    QCoro::Task<> block(const QString& syncId, const QString& reason);

    Stores m_stores;
    Transport m_transport;
    ItemsSyncedStep m_itemsSynced;
    QString m_deviceId;
    qint64 m_sent = 0;
    std::vector<SyncedItem> m_synced;
};
