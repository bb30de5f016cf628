#pragma once

#include "core/utils/json.h"
#include "services/pos_catalog.h"
#include "services/sale/sale_draft.h"

#include <QCoro/QCoroTask>

class CartService;
class FactureRepository;

// The one way a sale is recorded at the counter, for the sale screen and the
// cart sheet alike: the draft is checked (lines, amounts, stock on fresh
// figures), recorded whole by the sale recording (sale, movements, cash
// receipt, queue rows in one transaction, the last ticket and one sync
// request), then the shared cart is emptied. Keeps no state.
class SaleService final {
public:
    SaleService(FactureRepository& factures, CartService& cart) : m_factures(factures), m_cart(cart) {}

    QCoro::Task<SaleOutcome> record(SaleDraft draft);

    // The checks made before anything is written, in this order: empty cart,
    // register, quantities, prices, line and sale amounts, discount, total,
    // cash received. `stock` adds the stock check (products without a figure
    // pass). A refusal with its French sentence, else none.
    static SaleOutcome check(const SaleDraft& draft, const PosCatalog::StockMap* stock);
    // The sale document recorded for a checked draft (it needs its register),
    // with the keys in their wire order; the amount received is never in it.
    static Json payload(const SaleDraft& draft);
    // The amounts of the draft (discount limited to 0..subtotal).
    static MoneyTotals totals(const SaleDraft& draft);
    // The French sentence for a code of the sale recording.
    static QString recordingMessage(const QString& code);

private:
    FactureRepository& m_factures;
    CartService& m_cart;
};
