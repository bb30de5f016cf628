#pragma once

#include "models/caisse.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

// What the screens call for cash registers: local-first reads merged with the
// server's list, creation on the server or else on the device, update and
// delete on the server only. Stateless; callers create one per use. Its only
// memory is the preference `caisses_cache`, the raw text of the last list.
class CaisseService final {
public:
    static constexpr const char* kCacheKey = "caisses_cache";
    static constexpr const char* kUpdateOffline = "La mise a jour de caisse necessite une connexion.";
    static constexpr const char* kDeleteOffline = "La suppression de caisse necessite une connexion.";
    static constexpr const char* kUpdateRefused = "Echec de la mise a jour de caisse: ";
    static constexpr const char* kNoAnswer = "Aucune reponse du serveur";

    CaisseService() = default;

    // Server list merged with the local one; falls back to local, then the
    // cached list, then empty. Never fails.
    QCoro::Task<std::vector<Caisse>> fetchCaisses();
    // The same without the network. Never fails.
    QCoro::Task<std::vector<Caisse>> fetchCaissesLocalFirst();
    // On the server when online (not a guest), else, or when refused, on the
    // device (queued for sync). Only a failed local write reaches the caller.
    QCoro::Task<Caisse> createCaisse(bool active, QString code, QString nom, QString soldeInitial);
    // Server only; throws std::runtime_error with a French message.
    QCoro::Task<Caisse> updateCaisse(bool active, QString code, qint64 id, QString nom, QString soldeInitial);
    QCoro::Task<bool> deleteCaisse(qint64 id);
    // After a server action that moved cash: drops the list cache and the report
    // snapshots, then lists again. Never fails.
    QCoro::Task<std::vector<Caisse>> refreshAfterServerMutation();
    // After a server action that made a cash movement: the registers as above
    // and the cash movements again from the server, side by side (tasks start
    // at once).
    static QCoro::Task<> refreshWithMovementsAfterServerMutation();

    // One register per business key (code, else name, else uuid, else id, with
    // uuids as aliases), the more complete one preferred; sorted by name.
    static std::vector<Caisse> _mergeCaissesPreservingUuid(const std::vector<Caisse>& server,
                                                           const std::vector<Caisse>& local);

private:
    static QCoro::Task<Caisse> createLocally(bool active, QString code, QString nom, QString soldeInitial);
};
