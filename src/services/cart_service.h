#pragma once

#include "core/cache/list_notifier.h"
#include "models/cart_item.h"
#include "models/produit.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The one cart, shared by the sale screen, the products screen's cart sheet and
// the cart badge: one line per product uuid, published as a new immutable list
// on every change and kept as the suspended cart ("pos_suspended_cart") so that
// it outlives the screen and a restart. The discount and the client picked go
// with it in memory (the suspended record holds only the lines); a sale empties
// the lines and keeps both for the next customer. The runtime reset empties it
// all.
class CartService final {
    Q_DISABLE_COPY_MOVE(CartService)

public:
    static constexpr const char* kSuspendedCartKey = "pos_suspended_cart";
    static constexpr const char* kPriceRefused = "Prix invalide : ce produit ne peut pas etre vendu.";
    static constexpr const char* kQuantityRefused = "Quantite trop elevee pour ce produit.";

    CartService();
    static CartService& instance();

    const ListNotifier<CartItem>& items() const { return m_items; }

    // Each change publishes at once, then stores the cart. A line whose amount
    // cannot be sold to the cent (CartItem::lineAmount) is refused with an error
    // card and changes nothing.
    void addToCart(const Produit& product);
    // A quantity of 0 or less removes the line; an unknown uuid changes nothing.
    void updateQty(const QString& uuid, std::int64_t quantity);
    // Publishes and stores even when no line matched.
    void removeFromCart(const QString& uuid);
    // Empties the lines; the discount and the client stay.
    QCoro::Task<> clear();
    // Empties the lines and forgets the discount and the client.
    QCoro::Task<> clearAll();

    // As entered by the screen that shows the cart (normalised there).
    double discount() const { return m_discount; }
    void setDiscount(double value) { m_discount = value; }
    const std::optional<std::int64_t>& clientId() const { return m_clientId; }
    void setClientId(std::optional<std::int64_t> id) { m_clientId = id; }
    // Replaces the cart with the suspended one, matched against `products`; a
    // damaged record restores nothing and keeps the cart. Lines that cannot be
    // sold (quantity below 1, invalid price or amount) are left out, counted in
    // an error card. Stores nothing.
    QCoro::Task<> loadFromPrefs(std::vector<Produit> products);
    std::int64_t totalItems() const;
    // Stores the cart as it is when the store is written; never fails.
    QCoro::Task<> _save();

private:
    void publish(std::vector<CartItem> lines);

    ListNotifier<CartItem> m_items;
    double m_discount = 0;
    std::optional<std::int64_t> m_clientId;
};
