#pragma once

#include "core/utils/json.h"
#include "models/client.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

// What the customer screens call: the list (the server's, else the last one
// kept in preferences, plus the local customers offline), creation on the
// server or else on the device, and changes and deletions on the server only.
// Stateless; callers create one per use. Its memory is the preference
// `cached_clients`. Failures are printed on the console and answered with the
// documented fallback; the screens show their own messages.
class ClientService final {
public:
    static constexpr const char* kCacheKey = "cached_clients";

    ClientService() = default;

    // Never fails. When the server's list cannot be read, the last server
    // copy and the device's own clients, as offline (LocalListState says so).
    QCoro::Task<std::vector<Client>> fetchClients();
    // On the server when it may answer and the user is not a guest; none when
    // the server refuses the customer (validation, conflict). Without the
    // server, or when it cannot take it (no answer, missing route, refused
    // session, fault), on the device with its queue entry; the device's write
    // failure reaches the caller.
    QCoro::Task<std::optional<Client>> createClient(Json map);
    // True once the server confirmed; the cached list is refreshed first.
    QCoro::Task<bool> updateClient(qint64 id, Json map);
    QCoro::Task<bool> deleteClient(qint64 id);

    // An unreadable cache counts as empty (logged "CLIENT_CACHE_UNREADABLE").
    static std::vector<Client> _loadCachedClients();
    static void _saveCachedClients(const std::vector<Client>& clients);

private:
    enum class Change { Update, Delete };
    QCoro::Task<Client> createLocally(Json map);
    static QCoro::Task<std::vector<Client>> withLocalClients(std::vector<Client> cached);
    QCoro::Task<bool> changeOnServer(Change change, qint64 id, Json map);
};
