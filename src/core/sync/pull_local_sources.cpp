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

QCoro::Task<bool> PullLocalSources::writePosCache()
{
    const Sources registered = sources();
    if (!registered.produits || !registered.clients || !registered.caisses)
        co_return false;
    PosData data;
    data.produits = co_await registered.produits();
    data.clients = co_await registered.clients();
    data.caisses = co_await registered.caisses();
    co_return PreferencesStore::instance().setString(QString::fromLatin1(kPosCacheKey),
                                                     toQt(data.toJson().dump()));
}
