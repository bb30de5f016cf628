#pragma once

#include "core/utils/json.h"
#include "models/client.h"

#include <QCoro/QCoroTask>

#include <vector>

// The customers stored on the device (resource "clients") and their local
// creation with the queue entry "client". Creating the repository plugs its
// list into the pull's local sources.
class ClientRepository final {
    Q_DISABLE_COPY_MOVE(ClientRepository)

public:
    ClientRepository();
    static ClientRepository& instance();

    // De-duplicated customers in order of first appearance; empty on any failure.
    QCoro::Task<std::vector<Client>> getLocalClients();
    // Gives {local_id, payload}; only a failure of the fallback row write
    // reaches the caller. `payload` is completed in place and must outlive the await.
    QCoro::Task<Json> createClient(Json& payload);

    static std::vector<Client> _dedupeClientsAfterPull(const std::vector<Client>& clients);
};
