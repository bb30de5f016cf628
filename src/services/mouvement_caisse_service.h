#pragma once

#include "core/utils/json.h"
#include "models/mouvement_caisse.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

// What the cash movement screen calls: manual movements written on the
// device, and the lists, from the server when it answers and from the device
// otherwise. Every movement the server lists that the device does not hold is
// stored as a synced row, so local balances count it. Stateless; its only
// memory is the preference `mouvements_caisse_cache`. Lists hold visible
// movements only and never fail.
class MouvementCaisseService final {
public:
    static constexpr const char* kCacheKey = "mouvements_caisse_cache";

    MouvementCaisseService() = default;

    // The repository's refusal or write failure reaches the caller unchanged.
    QCoro::Task<MouvementCaisse> createMouvement(qint64 caisseId, QString caisseNom, QString caisseUuid, QString libelle,
                                                 QString montant, QString motif, QString observation,
                                                 QString reference, QString type);
    QCoro::Task<std::vector<MouvementCaisse>> fetchMouvements();
    QCoro::Task<std::vector<MouvementCaisse>> fetchMouvementsLocalFirst();
    // The server's list merged with the local one, without testing the
    // connection first; empty without an answer.
    QCoro::Task<std::vector<MouvementCaisse>> refreshAfterServerMutation();

    // Remote, then local, one per key (uuid, else reference, else id); a filed
    // synced record gives way to an unsynced one. Newest date text first.
    static std::vector<MouvementCaisse> _merge(const std::vector<MouvementCaisse>& local,
                                               const std::vector<MouvementCaisse>& remote);

private:
    static QCoro::Task<std::vector<MouvementCaisse>> _refreshRemoteMouvements();
    static QCoro::Task<> _cacheRemoteMovement(Json object);
    static QCoro::Task<std::vector<MouvementCaisse>> _localMouvements();
    static std::vector<MouvementCaisse> _fromCache();
    static std::vector<MouvementCaisse> _visibleMouvements(const std::vector<Json>& objects);
    static QCoro::Task<> _scheduleSyncIfPossible();
};
