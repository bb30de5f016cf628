#pragma once

#include "core/utils/json.h"
#include "models/depense.h"
#include "models/depense_categorie.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <string>
#include <vector>

// Expenses and their categories. Drafts, categories and the cancellation of a
// draft are written on the device with their queue entries and pushed at once
// when possible (depense_service.cpp); validating an expense and cancelling a
// validated one are server actions that need its acknowledgement, and the
// lists are local first with a background refresh that also reconciles the
// queue with the server's complete list (depense_service_server.cpp).
// Stateless; callers create one per use. Its memory is the preferences
// `depenses_cache` and `depense_categories_cache`, raw texts of the last lists.
class DepenseService final {
public:
    static constexpr const char* kDepensesCacheKey = "depenses_cache";
    static constexpr const char* kCategoriesCacheKey = "depense_categories_cache";

    static constexpr const char* kNoUuid = "UUID depense introuvable.";
    static constexpr const char* kValidateCancelled = "Impossible de valider une depense annulee.";
    static constexpr const char* kValidateNoCaisse = "Une depense validee doit etre liee a une caisse.";
    static constexpr const char* kValidateNotSynced =
        "Validation refusee : synchronisez dabord la depense, puis validez en ligne pour laisser le serveur creer "
        "le mouvement caisse.";
    static constexpr const char* kValidateInvalidAnswer = "Reponse serveur invalide apres validation depense.";
    static constexpr const char* kValidateRefused = "Validation refusee par le serveur.";
    static constexpr const char* kCancelNoPassword = "Mot de passe obligatoire pour annuler une depense validee.";
    static constexpr const char* kCancelNotOnline =
        "Annulation refusee : une depense validee doit etre annulee en ligne apres confirmation du mot de passe. "
        "Synchronisez dabord la depense si necessaire.";
    static constexpr const char* kCancelInvalidAnswer = "Reponse serveur invalide apres annulation depense.";
    static constexpr const char* kCancelRefused = "Annulation refusee par le serveur.";

    // The new-expense form; empty texts and absent or non-positive ids are left
    // out of the draft.
    struct NewDepense {
        QString beneficiaire;
        std::optional<qint64> caisseId;
        QString caisseNom;
        QString caisseUuid;
        QString categorieNom;
        QString dateDepense;
        std::optional<qint64> categorieId;
        QString categorieUuid;
        QString montant;
        QString motif;
        QString pieceJustificative;
        QString reference;
    };

    DepenseService() = default;

    // ---- Local writes (depense_service.cpp) ----

    // A BROUILLON draft; a failed write reaches the caller and nothing is written.
    QCoro::Task<Depense> createDepense(NewDepense fields);
    QCoro::Task<DepenseCategorie> createCategorie(bool active, QString description, QString nom);

    // ---- Server actions and lists (depense_service_server.cpp) ----

    // Throws std::runtime_error with a French message; a VALIDEE expense comes back unchanged.
    QCoro::Task<Depense> validerDepense(Depense depense);
    // A draft is cancelled on the device; a validated one on the server with the
    // password, which is sent once and kept, logged and shown nowhere.
    QCoro::Task<Depense> annulerDepense(Depense depense, QString reason, QString password);
    // Newest expense date first. Never fails.
    QCoro::Task<std::vector<Depense>> fetchDepenses();
    // Never fails.
    QCoro::Task<std::vector<DepenseCategorie>> fetchCategories(bool activeOnly);

    // The body's `message`, else the first of its `errors`, else the fallback.
    static std::string _responseMessage(const std::optional<std::string>& body, const std::string& fallback);
    // Server first, then local, one per key (uuid, else reference, else server
    // id); a taken synced copy gives way to one that is not synced.
    static std::vector<Depense> _mergeDepenses(const std::vector<Depense>& local, const std::vector<Depense>& server);
    static Json _normalizeRemoteDepenseItem(const Json& element);

    // ---- Private steps, reachable by tests ----

    QCoro::Task<Depense> _changeLocalStatus(Depense depense);
    static QCoro::Task<> _insertLocal(Json payload, QString resource, QString syncType, QString uuid,
                                      QString action = QStringLiteral("create"));
    static QCoro::Task<> _scheduleSyncIfPossible();

    // How a server record meets a local row of the same uuid.
    enum class LocalEdits { Replace, Keep };
    // Stores a server record as synced under `key`; with LocalEdits::Keep a local
    // row that is not synced or still has a live queue entry is left as it is.
    static QCoro::Task<> _cacheRemoteEntity(Json payload, QString resource, QString key, LocalEdits edits);
    static QCoro::Task<std::vector<Depense>> _localDepenses();
    static std::vector<Depense> _depensesFromCache();
    static QCoro::Task<std::vector<Depense>> _refreshDepensesFromRemote();
    static QCoro::Task<std::vector<DepenseCategorie>> _localCategories(bool activeOnly);
    static std::vector<DepenseCategorie> _categoriesFromCache(bool activeOnly);
    static QCoro::Task<std::vector<DepenseCategorie>> _refreshCategoriesFromRemote(bool activeOnly);
    static QCoro::Task<> _refreshBusinessStateAfterServerAction();
    // Posts the expense's server action (`validate`, `cancel`) and answers its
    // acknowledged body. A refusal throws the server's message, else `refused`;
    // a body that is no object throws `invalidAnswer`.
    static QCoro::Task<Json> _postAction(qint64 id, QString action, Json body, const char* refused,
                                         const char* invalidAnswer);
};
