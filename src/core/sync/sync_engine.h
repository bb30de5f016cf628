#pragma once

#include "core/sync/sync_item.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Moves the outgoing queue to the server, one item per request, and records
// only what the server explicitly acknowledged. The push cycle runs up to three
// rounds with queue repairs before each, then the follow-up work of a push that
// sent something. Work that belongs to other subsystems (stock map, movement
// cache, stock rebuild, data-changed signal, assistant replies, notifications)
// is reached through the registration points below; a step nobody registered
// is skipped.
class SyncEngine {
public:
    static constexpr int kPushRoundLimit = 200;
    static constexpr int kMaxPushRounds = 3;
    static constexpr std::chrono::milliseconds kPauseBetweenRounds{50};

    // Product UUID to quantity.
    using StockMapStep = std::function<QCoro::Task<Json>()>;
    using Step = std::function<QCoro::Task<>()>;
    using ReasonedStep = std::function<QCoro::Task<>(QString reason)>;
    using ItemSyncedStep = std::function<void(QString entityUuid, QString type, Json payload)>;
    using SignalStep = std::function<void()>;

    static SyncEngine& instance();

    void setStockMapSource(StockMapStep step) { m_stockMap = std::move(step); }
    void setMovementCacheCleaner(Step step) { m_cleanMovements = std::move(step); }
    // Told the reason of the rebuild; asked for the "stock" resource.
    void setStockDirtyMarker(ReasonedStep step) { m_markStockDirty = std::move(step); }
    void setDataChangedSignal(SignalStep step) { m_dataChanged = std::move(step); }
    void setPendingRepliesReconciler(ReasonedStep step) { m_reconcileReplies = std::move(step); }
    void setItemSyncedNotifier(ItemSyncedStep step) { m_itemSynced = std::move(step); }

    // At most three rounds 50 ms apart; {ok, sent, message[, body]}. Never throws.
    QCoro::Task<Json> _runPushCycles(QString reason);
    // One round: {ok, sent, message[, sync_id, type, statusCode, body, errors]}.
    // Throws only what the queue read throws.
    QCoro::Task<Json> _processPending();

    // False while the sale's client, register or one of its products still has
    // a due queue item of its own. Never throws.
    QCoro::Task<bool> _canSyncSale(Json data);
    // The chunk item to send (a copy), or none when the item was set aside to
    // wait for its product or register. Never throws.
    QCoro::Task<std::optional<Json>> _prepareSendableChunkItem(QString syncId, QString type, Json chunkItem);
    // Throws std::runtime_error unless the chunk item carries exactly the uuid key of its type.
    static void validateSyncChunkItem(const Json& chunkItem);
    // Retry later or fail for good; errors of its writes reach the caller.
    QCoro::Task<> _handleFailure(SyncItem item, QString error);

    // The first non-null value's trimmed text that is not empty; "" when none.
    static QString firstNonEmpty(std::initializer_list<Json> values);
    // The type's uuid key on the wire ("client_uuid", ...); empty for other types.
    static QString uuidKeyForType(const QString& type);
    static int pushRank(const std::optional<QString>& type);

private:
    struct RoundState;
    QCoro::Task<bool> _hasPending(QString type, QString uuid);
    QCoro::Task<Json> _stockMapOrEmpty();
    QCoro::Task<> _repairQueueBeforeRound(int round);
    // None to go on with the next item; else the result that ends the round.
    QCoro::Task<std::optional<Json>> _pushItem(SyncItem item, QString deviceId, RoundState& round);
    QCoro::Task<std::optional<Json>> _readAcceptedAnswer(const SyncItem& item, const QString& type,
                                                         const Json& working, const Json& body, RoundState& round);
    QCoro::Task<Json> _readRefusedAnswer(const SyncItem& item, int status, const std::string& text,
                                         const Json& request, RoundState& round);

    StockMapStep m_stockMap;
    Step m_cleanMovements;
    ReasonedStep m_markStockDirty;
    SignalStep m_dataChanged;
    ReasonedStep m_reconcileReplies;
    ItemSyncedStep m_itemSynced;
};
