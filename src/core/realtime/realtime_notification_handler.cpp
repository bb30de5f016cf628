/*
 * Reacts to "sync" and "realtime" bus events by asking for a pull, dropping the stock snapshot,
 * reloading one cached list and signalling that data changed, each step only where it applies.
 * Once init() has subscribed, each event runs through handle() as its own detached coroutine,
 * which reads the event's name and resource and passes them to the free helpers. The order counts:
 * the cache is filled before the signal goes out, so whoever reacts to the signal can already read
 * the new list.
 */
#include "core/realtime/realtime_notification_handler.h"

#include "core/cache/memory_cache_service.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/notifications/notification_bus.h"
#include "core/platform/preferences_store.h"
#include "core/platform/realtime_hooks.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/async_task.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"

#include <exception>

namespace {

// A string loses its JSON quotes, and other values keep their JSON form: 12 becomes "12" and true
// becomes "true".
QString textOf(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Null needs its own branch, because dump() would turn it into the word "null" and it would
    // pass for a real name.
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

// A missing key, a null value and a value that is no object all give empty text, so callers have
// one case to test.
QString field(const Json& map, const char* key)
{
    if (!map.is_object())
        return {};
    const auto found = map.find(key);
    return found == map.end() ? QString() : textOf(*found);
}

// The payload's `resource`, else `type`, else `table`, lower-cased.
QString resourceOf(const Json& event)
{
    const auto payload = event.find("payload");
    if (payload == event.end() || !payload->is_object())
        return {};
    // The first key that is present and not null wins, even when its text is empty. With
    // {"resource": null, "type": "Stocks"} the result is "stocks".
    for (const char* key : {"resource", "type", "table"}) {
        const auto found = payload->find(key);
        if (found != payload->end() && !found->is_null())
            return textOf(*found).toLower();
    }
    return {};
}

void requestPull(const RealtimeNotificationHandler::Steps& steps, const QString& name, const QString& resource)
{
    // The resource "clients" gives the reason "realtime_clients"; without a resource the reason is
    // "realtime_event".
    const QString reason = resource.isEmpty() ? QStringLiteral("realtime_event") : QStringLiteral("realtime_") + resource;
    steps.schedulePull(RealtimeNotificationHandler::kPullDelay, reason);
    SyncFileLogger::logFailure({{"event", "SYNC_PULL_REALTIME_TRIGGERED"},
                                {"realtime_event", name.toStdString()},
                                {"resource", resource.toStdString()},
                                {"timestamp", SyncTime::nowLocalIso().toStdString()}});
}

void invalidateStock(const QString& name, const QString& resource, bool removeSnapshot)
{
    // A local change leaves the snapshot: it is rebuilt from the same local data.
    if (removeSnapshot) {
        runBestEffort("REALTIME_STOCK_CACHE_REMOVE_FAILED", [] {
            PreferencesStore::instance().remove(QString::fromLatin1(RealtimeNotificationHandler::kStockCacheKey));
        });
    }
    try {
        NotificationBus::instance().emitEvent({{"type", "stock_invalidate"},
                                               {"at", SyncTime::nowLocalIso().toStdString()},
                                               {"event", name.toStdString()},
                                               {"resource", resource.toStdString()}});
    } catch (...) {
        // The emission is a hint to the stock screens; the next change sends another.
    }
}

// True when the cache was reloaded (or only a signal is due); false when
// nothing applies. A failed read or write reaches the caller.
QCoro::Task<bool> reloadCache(RealtimeNotificationHandler::Steps steps, QString resource, bool stockEvent)
{
    // These spellings are matched exactly and in lower case, which works because resourceOf() has
    // already lower-cased the text.
    static const QStringList caisses = {"caisses", "caisse", "cash"};
    static const QStringList clients = {"clients", "client"};
    static const QStringList products = {"products", "product", "produits"};
    static const QStringList caisseMovements = {"caisse_movements", "caisse_mouvements", "caisse_movement"};
    if (resource.isEmpty())
        co_return false;
    // Registers' balances follow their movements, so both reload the registers.
    if (caisses.contains(resource) || caisseMovements.contains(resource)) {
        // The whole list is awaited before the cache is touched, so a read that throws leaves the
        // cached list as it was.
        const std::vector<Caisse> list = co_await steps.localCaisses();
        MemoryCacheService::instance().setCaisses(list);
        co_return true;
    }
    if (clients.contains(resource)) {
        const std::vector<Client> list = co_await steps.localClients();
        MemoryCacheService::instance().setClients(list);
        co_return true;
    }
    if (products.contains(resource)) {
        const std::vector<Produit> list = co_await steps.localProduits();
        MemoryCacheService::instance().setProduits(list, ProductSource::realtime);
        co_return true;
    }
    // The resource has no cached list here. "stocks" still returns true, so the signal goes out;
    // "sync" under a name without "stock" returns false and the handling ends.
    co_return stockEvent;
}

} // namespace

RealtimeNotificationHandler::Steps RealtimeNotificationHandler::Steps::defaults()
{
    Steps steps;
    // Each lambda looks up its service when it is called, so building the steps does not reach for
    // any of them yet.
    steps.schedulePull = [](std::chrono::milliseconds delay, QString reason) {
        SyncRequests::schedulePull(delay, std::move(reason));
    };
    steps.localCaisses = [] { return CaisseRepository::instance().getLocalCaisses(); };
    steps.localClients = [] { return ClientRepository::instance().getLocalClients(); };
    steps.localProduits = [] { return ProduitRepository::instance().getLocalProduits(); };
    steps.signalDataChanged = [] { DataChangedBroadcast::instance().add(); };
    return steps;
}

RealtimeNotificationHandler::RealtimeNotificationHandler()
    : m_steps(Steps::defaults())
{
    // The hook captures nothing and finds the handler through instance() when it runs. Creating
    // the handler therefore does not subscribe it; that waits until the hook is called.
    RealtimeHooks::setNotificationHandlerStart([]() -> QCoro::Task<> {
        RealtimeNotificationHandler::instance().init();
        co_return;
    });
}

RealtimeNotificationHandler& RealtimeNotificationHandler::instance()
{
    return processInstance<RealtimeNotificationHandler>();
}

void RealtimeNotificationHandler::init()
{
    if (isListening())
        return;
    // handle() takes its event by value, so the detached coroutine owns a copy that outlives the
    // reference given to this listener.
    m_subscription = NotificationBus::instance().listen(this, [this](const Json& event) { launchDetached(handle(event)); });
}

QCoro::Task<> RealtimeNotificationHandler::handle(Json event)
{
    // A copy: the handling may outlive this object's current steps.
    const Steps steps = m_steps;
    try {
        const QString type = field(event, "type");
        // Other bus traffic stops here, including the "stock_invalidate" event that
        // invalidateStock() puts on this same bus. Without the test that event would be handled as
        // a stock change and emit itself again.
        if (type != QLatin1String("sync") && type != QLatin1String("realtime"))
            co_return;
        const QString name = field(event, "event");
        const QString lower = name.toLower();
        const QString resource = resourceOf(event);
        // A local name skips the pull and keeps the snapshot: LOCAL_STOCK_SAVED only emits the
        // invalidation. OFFLINE_STOCK_SAVED skips the pull too, but it is not local by this test,
        // so its snapshot is removed.
        const bool local = lower.contains(QLatin1String("local_"));

        if (!name.toUpper().startsWith(QLatin1String("OFFLINE_")) && !local) {
            try {
                requestPull(steps, name, resource);
            } catch (...) {
                // The engine's own scheduling reports its failures; the other steps go on.
            }
        }

        // Either the name or the resource is enough, so an event named without "stock" still
        // counts when its resource is "stock_movements".
        const bool stockEvent = lower.contains(QLatin1String("stock")) || resource == QLatin1String("stock_movements")
                                || resource == QLatin1String("stocks");
        if (stockEvent)
            invalidateStock(name, resource, !local);

        // If the local read throws, the outer catch ends the handling without a signal. The pull
        // request and the stock invalidation come first, so they are already done by then.
        const bool reloaded = co_await reloadCache(steps, resource, stockEvent);
        if (!reloaded)
            co_return;
        try {
            steps.signalDataChanged();
        } catch (...) {
            // The next change signals again.
        }
    } catch (...) {
        // This event's handling ends here; the next one is handled normally.
    }
}
