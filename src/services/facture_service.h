#pragma once

#include "core/utils/json.h"
#include "models/facture_detail.h"
#include "services/facture_page_data.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The sales screens' invoices: one page of the server's list, every page
// gathered and kept as a stable snapshot, a quick read of what the device
// holds, one invoice in detail, and the cancellation of a synchronised sale.
// Offline it falls back to the last answers kept in preferences and, for a
// guest, to the sales recorded on the device. Stateless; one per use. Errors
// reach the caller as std::runtime_error carrying a French message.
class FactureService final {
public:
    static constexpr const char* kListCacheKey = "factures_cache";
    static constexpr const char* kDetailCachePrefix = "facture_detail_";
    static constexpr const char* kStableKey = "factures_all_v3_page_1";
    static constexpr int kPerPage = 100;
    static constexpr int kMaxPages = 30;

    static constexpr const char* kListFailed = "Impossible de charger les factures.";
    static constexpr const char* kListNeedsConnection = "Connexion requise pour charger les factures.";
    static constexpr const char* kDetailFailed = "Impossible de charger la facture.";
    static constexpr const char* kDetailNeedsConnection = "Connexion requise pour charger la facture.";
    static constexpr const char* kCancelNotSynced = "La vente doit etre synchronisee avant annulation.";
    static constexpr const char* kCancelOffline = "Une connexion est requise pour annuler une vente.";
    static constexpr const char* kCancelBadCode = "Le code administrateur doit contenir exactement 4 chiffres.";
    static constexpr const char* kCancelNoReason = "Indiquez une raison dannulation.";
    static constexpr const char* kCancelInvalidAnswer = "Reponse serveur invalide apres annulation.";
    static constexpr const char* kCancelRefused = "Annulation refusee par le serveur.";

    FactureService() = default;

    QCoro::Task<FacturePageData> fetchFactures(int page);
    // At most kMaxPages pages; only a failure of page 1 reaches the caller.
    QCoro::Task<FacturePageData> fetchAllFactures(bool force);
    // What the device already holds; never contacts the server.
    QCoro::Task<std::optional<FacturePageData>> readCachedFactures();
    QCoro::Task<std::optional<FacturePageData>> readStableFactures();
    QCoro::Task<bool> shouldRefreshStableFactures();
    QCoro::Task<FactureDetail> fetchFactureDetail(qint64 id);
    // The device's own sale: by its local negative id, or by the server id its row now carries.
    static QCoro::Task<std::optional<FactureDetail>> localSaleDetail(qint64 id);
    // The administrator code is sent once and kept nowhere.
    QCoro::Task<FactureDetail> cancelFacture(QString adminCode, qint64 id, QString reason);

    // The negative id of an invoice built from a local sale row.
    static qint64 localInvoiceId(const QString& key);
    static Json _factureSnapshotJson(const Facture& facture);

private:
    QCoro::Task<> _writeStableFactures(FacturePageData page, bool remoteVerified);
    static QCoro::Task<QString> _stableFacturesFingerprint();
};
