#pragma once

#include "core/utils/json.h"
#include "models/caisse.h"
#include "models/client.h"
#include "models/produit.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

// Keeps local data fresh when something changes: for each "sync" (a local
// change) or "realtime" (a channel event) bus event it asks the sync engine
// for a pull, invalidates the stored stock snapshot on stock events, reloads
// the affected list of the memory cache and signals that local data changed.
// Every event is handled by itself; a failure ends that event's handling only.
class RealtimeNotificationHandler final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeNotificationHandler)

public:
    static constexpr std::chrono::milliseconds kPullDelay{650};
    static constexpr const char* kStockCacheKey = "stock_cache";

    // Where the handler reaches the engine, the local lists and the
    // data-changed broadcast; the defaults are the process-wide services.
    struct Steps {
        std::function<void(std::chrono::milliseconds delay, QString reason)> schedulePull;
        std::function<QCoro::Task<std::vector<Caisse>>()> localCaisses;
        std::function<QCoro::Task<std::vector<Client>>()> localClients;
        std::function<QCoro::Task<std::vector<Produit>>()> localProduits;
        std::function<void()> signalDataChanged;

        static Steps defaults();
    };

    // Registers `init` as start-up's notification handler start.
    RealtimeNotificationHandler();
    static RealtimeNotificationHandler& instance();

    // Subscribes to the notification bus once; later calls do nothing.
    void init();
    bool isListening() const { return static_cast<bool>(m_subscription); }
    void setStepsForTesting(Steps steps) { m_steps = std::move(steps); }

    // One bus event; never fails.
    QCoro::Task<> handle(Json event);

private:
    Steps m_steps;
    QMetaObject::Connection m_subscription;
};
