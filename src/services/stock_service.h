#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

// The two manual stock operations of the stock screen: an entry (goods
// received) and an adjustment (a physical count). Each becomes one stock
// movement written on the device first, then sent straight to the server when
// online and not a guest; the stock is rebuilt from the movements afterwards.
// Keeps no state.
class StockService final {
public:
    static constexpr const char* kEntreeInvalidProduct = "Produit invalide pour l'entree de stock.";
    static constexpr const char* kAjustementInvalidProduct = "Produit invalide pour l'ajustement de stock.";
    static constexpr const char* kEntreeInvalidQuantity = "Quantite invalide.";
    static constexpr const char* kAjustementInvalidQuantity = "Nouvelle quantite invalide.";
    static constexpr const char* kEntreeRefused = "Impossible d'enregistrer l'entree de stock.";
    static constexpr const char* kAjustementRefused = "Impossible d'enregistrer l'ajustement de stock.";

    StockService() = default;

    // True once the movement is written. Throws std::runtime_error with a French
    // sentence for a bad product or quantity (nothing written) and for a server
    // refusal (the local movement stays queued); a refusal of the movement
    // repository reaches the caller as its code. Without an answer from the
    // server the movement waits in the queue and the result is true.
    QCoro::Task<bool> recordStockEntree(std::optional<QDateTime> date, QString motif, QString produitUuid,
                                        QString reference, double quantite);
    // The same for a count; 0 is a valid count.
    QCoro::Task<bool> recordStockAjustement(std::optional<QDateTime> date, QString motif, QString produitUuid,
                                            QString reference, double nouvelleQuantite);

    // The product's stock from the memory cache; 0 when unknown or unreadable.
    static double _currentStockForUuid(const QString& uuid);
    // Marks the local row and its pending queue entries synced with the server's
    // id. Never fails.
    static QCoro::Task<> _markLocalMovementSynced(Json written, Json body);
    // Counts the written movement into the stock the screens read. Never fails.
    static void _applyToShownStock(const Json& written);
    // Signals local data changed. Never fails.
    static void _announceLocalStockChange();

private:
    enum class Operation { Entree, Ajustement };
    static QCoro::Task<bool> record(Operation operation, std::optional<QDateTime> date, QString motif,
                                    QString produitUuid, QString reference, double quantite);
};
