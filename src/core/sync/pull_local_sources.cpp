/*
 * Holds one shared set of three functions that give the local lists, and calls them when a read or
 * the cache write asks. A setter replaces the function before it, and an empty function counts as
 * no source. The lists are not kept here, so each read runs its source again.
 */
#include "core/sync/pull_local_sources.h"

#include "core/platform/preferences_store.h"
#include "core/utils/singleton_registry.h"
#include "models/pos_data.h"

namespace {

struct Sources {
    PullLocalSources::Source<Produit> produits;
    PullLocalSources::Source<Client> clients;
    PullLocalSources::Source<Caisse> caisses;
};

Sources& sources()
{
    return processInstance<Sources>();
}

} // namespace

void PullLocalSources::setProduits(Source<Produit> source)
{
    sources().produits = std::move(source);
}

void PullLocalSources::setClients(Source<Client> source)
{
    sources().clients = std::move(source);
}

void PullLocalSources::setCaisses(Source<Caisse> source)
{
    sources().caisses = std::move(source);
}

namespace {

// Takes the source by value, so the suspended coroutine keeps its own copy even if a setter
// replaces the registered one.
template <typename T>
QCoro::Task<std::optional<std::vector<T>>> readFrom(PullLocalSources::Source<T> source)
{
    if (!source)
        co_return std::nullopt;
    co_return co_await source();
}

} // namespace

QCoro::Task<std::optional<std::vector<Produit>>> PullLocalSources::readProduits()
{
    co_return co_await readFrom(sources().produits);
}

QCoro::Task<std::optional<std::vector<Client>>> PullLocalSources::readClients()
{
    co_return co_await readFrom(sources().clients);
}

QCoro::Task<std::optional<std::vector<Caisse>>> PullLocalSources::readCaisses()
{
    co_return co_await readFrom(sources().caisses);
}

QCoro::Task<bool> PullLocalSources::writePosCache()
{
    const Sources registered = sources();
    if (!registered.produits || !registered.clients || !registered.caisses)
        co_return false;
    PosData data;
    // The store is written only after all three reads, so a source that throws leaves the earlier
    // text in place.
    data.produits = co_await registered.produits();
    data.clients = co_await registered.clients();
    data.caisses = co_await registered.caisses();
    co_return PreferencesStore::instance().setString(QString::fromLatin1(kPosCacheKey),
                                                     toQt(data.toJson().dump()));
}
