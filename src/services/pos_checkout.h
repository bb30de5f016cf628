#pragma once

#include "core/utils/json.h"
#include "core/utils/money.h"
#include "models/caisse.h"
#include "models/cart_item.h"
#include "models/client.h"
#include "models/payment_method.h"
#include "services/pos_catalog.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What the sale screen's checkout needs besides the screen itself: the cart's
// amounts, the stock check on fresh figures, the sale document handed to the
// sale recording, and the patch of the stored stock when no figure is loaded.
class PosCheckout final {
public:
    struct Sale {
        std::vector<CartItem> cart;
        // The client found for `selectedClientId`, if any.
        std::optional<Client> client;
        std::optional<std::int64_t> selectedClientId;
        Caisse caisse;
        PaymentMethod method = PaymentMethod::ESPECES;
        // As stored by the screen; limited again to the subtotal.
        double discount = 0;
        double vatPercent = 0;
        QDateTime moment;
        // A cash amount below the total that the cashier accepted: the sale
        // records it as paid and the rest as owed ("VALIDEE").
        std::optional<Money> paidBelowTotal;
    };

    PosCheckout() = delete;

    // The discount limited to 0..subtotal, the VAT taken on what remains.
    static MoneyTotals totals(const std::vector<CartItem>& cart, double discount, double vatPercent);
    // A line asking more than its figure holds.
    struct Shortage {
        QString name;
        double available = 0;
        std::int64_t requested = 0;
    };
    // The lines asking more than the figures hold, in cart order; products
    // without a figure are not checked.
    static std::vector<Shortage> shortLines(const std::vector<CartItem>& cart, const PosCatalog::StockMap& stock);
    // One text per line of shortLines.
    static std::vector<QString> shortages(const std::vector<CartItem>& cart, const PosCatalog::StockMap& stock);
    // "Stock insuffisant: " and the first three texts, " ..." after them when there are more.
    static QString shortageMessage(const std::vector<QString>& shortages);
    // "LOCAL-" and the moment's epoch milliseconds.
    static QString numero(const QDateTime& moment);
    static Json buildPayload(const Sale& sale);
    // Subtracts the sold quantities from the stored "stock_cache" and answers
    // the figures it then holds; an empty map when there is nothing stored.
    // Throws when the store cannot be read or written.
    static PosCatalog::StockMap patchStockCache(const std::vector<CartItem>& cart);

    static constexpr const char* kStockCacheKey = "stock_cache";
};
