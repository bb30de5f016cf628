#pragma once

#include "core/utils/money.h"
#include "models/caisse.h"
#include "models/cart_item.h"
#include "models/client.h"
#include "models/payment_method.h"
#include "services/pos_checkout.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the counter hands over for one sale: the cart lines (product with its
// uuid and unit price, quantity), who buys, which register, how it is paid.
struct SaleDraft {
    std::vector<CartItem> lines;
    std::optional<Client> client;
    // The customer picked, when it is not among the loaded ones.
    std::optional<std::int64_t> clientId;
    std::optional<Caisse> caisse;
    PaymentMethod method = PaymentMethod::ESPECES;
    // As typed; none when the cashier typed nothing (the total is paid).
    std::optional<Money> amountReceived;
    // The cashier confirmed a cash amount below the total: the rest stays owed.
    bool remainderConfirmed = false;
    Money discount;
    double vatPercent = 0;
    QDateTime moment;
    // The sale's observation; empty by default.
    std::string observation;
    // The sale's one sync request, made when online and not a guest.
    QString syncReason = QStringLiteral("scheduled");
    bool forceSync = false;
};

// Why a sale was not recorded; each with its French sentence (SaleOutcome).
enum class SaleRefusal {
    none,
    emptyCart,
    noRegister,
    registerWithoutUuid,
    invalidQuantity,
    invalidPrice,
    lineAmountTooLarge,
    invalidDiscount,
    invalidVat,
    totalNotPositive,
    // Cash below the total, not yet confirmed by the cashier.
    amountBelowTotal,
    stockUnreadable,
    stockShortage,
    // The recording failed; nothing of the sale is stored.
    recordingFailed,
};

// A recorded sale as the counter shows it.
struct SaleReceipt {
    QString localId;
    QString saleUuid;
    QString numero;
    Money total;
    // What the sale records as paid now (0 while an electronic payment waits).
    Money paid;
    Money change;
    Money remaining;
    bool electronicPending = false;
};

struct SaleOutcome {
    std::optional<SaleReceipt> receipt;
    SaleRefusal refusal = SaleRefusal::none;
    // French, for the cashier; empty when recorded.
    QString message;
    // The recording's own code when it failed ("CAISSE_NOT_INITIALIZED", ...).
    QString code;
    // With stockShortage: the short lines, in cart order.
    std::vector<PosCheckout::Shortage> shortages;

    bool recorded() const { return receipt.has_value(); }
};
