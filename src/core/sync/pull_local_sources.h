#pragma once

#include "models/caisse.h"
#include "models/client.h"
#include "models/produit.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

// Where the pull's finalisation reads the local products, customers and cash
// registers: their repositories register their local lists here when they are
// created. The sync layer cannot include the repositories, which sit above it.
class PullLocalSources {
public:
    template <typename T>
    using Source = std::function<QCoro::Task<std::vector<T>>()>;

    static constexpr const char* kPosCacheKey = "pos_cache";

    PullLocalSources() = delete;

    static void setProduits(Source<Produit> source);
    static void setClients(Source<Client> source);
    static void setCaisses(Source<Caisse> source);

    // The source's list, or none while no source is registered; a failing
    // source reaches the caller.
    static QCoro::Task<std::optional<std::vector<Produit>>> readProduits();
    static QCoro::Task<std::optional<std::vector<Client>>> readClients();
    static QCoro::Task<std::optional<std::vector<Caisse>>> readCaisses();

    // Reads the three lists again and stores under "pos_cache" the JSON text of
    // the point-of-sale bundle (no last ticket). Writes nothing and gives false
    // while a list has no source; a failing source reaches the caller.
    static QCoro::Task<bool> writePosCache();
};
