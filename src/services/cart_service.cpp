/*
 * Holds the sale's cart as a shared list that is replaced whole: a change copies the current
 * lines, edits the copy, publishes it and then stores it. The stored record has just product uuids
 * and quantities, so a restore needs the product list to rebuild full lines. Additions, quantity
 * changes and restores share one rule: a line without a computable amount is not let in. Saving
 * reads the published list, hence publishing comes first.
 */
#include "services/cart_service.h"

#include "core/feedback/feedback_service.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/utils/async_task.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"

#include <algorithm>
#include <stdexcept>

CartService::CartService()
{
    // Captures nothing and finds the shared cart when the hook runs. It uses the full clearing, so
    // discount and client go with the lines.
    SessionHooks::set(SessionHooks::Hook::ClearCart, []() -> QCoro::Task<> { co_await CartService::instance().clearAll(); });
}

CartService& CartService::instance()
{
    return processInstance<CartService>();
}

void CartService::publish(std::vector<CartItem> lines)
{
    m_items.publish(makeSharedList(std::move(lines)));
}

void CartService::addToCart(const Produit& product)
{
    std::vector<CartItem> lines = *m_items.value();
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const CartItem& item) {
        return item.produit.produitUuid() == product.produitUuid();
    });
    // Works on a copy, so a refusal leaves the cart untouched. A new line starts at 0 and becomes
    // 1 below; an existing line of 2 becomes 3.
    CartItem added = line != lines.end() ? *line : CartItem{product, 0};
    ++added.quantity;
    // A price that cannot be sold to the cent never reaches the cart.
    if (!added.lineAmount()) {
        // With a sellable price the quantity is what made the amount fail; without one the price
        // is to blame.
        feedback::showError(QString::fromLatin1(added.sellablePrice() ? kQuantityRefused : kPriceRefused));
        return;
    }
    if (line != lines.end())
        *line = std::move(added);
    else
        lines.push_back(std::move(added));
    publish(std::move(lines));
    launchDetached(_save());
}

// Sets the quantity outright rather than adding to it. Zero or less removes the line, and an
// unknown uuid changes and stores nothing.
void CartService::updateQty(const QString& uuid, std::int64_t quantity)
{
    const std::string key = toStd(uuid);
    std::vector<CartItem> lines = *m_items.value();
    const auto line =
        std::find_if(lines.begin(), lines.end(), [&](const CartItem& item) { return item.produit.produitUuid() == key; });
    if (line == lines.end())
        return;
    if (quantity > 0) {
        // Tries the new quantity on a temporary line first, so a refused value leaves the old
        // quantity in place.
        if (!CartItem{line->produit, quantity}.lineAmount()) {
            feedback::showError(QString::fromLatin1(kQuantityRefused));
            return;
        }
        line->quantity = quantity;
    } else {
        lines.erase(line);
    }
    publish(std::move(lines));
    launchDetached(_save());
}

void CartService::removeFromCart(const QString& uuid)
{
    const std::string key = toStd(uuid);
    std::vector<CartItem> lines = *m_items.value();
    std::erase_if(lines, [&](const CartItem& item) { return item.produit.produitUuid() == key; });
    publish(std::move(lines));
    launchDetached(_save());
}

// Empties the lines but keeps discount and client; the full clearing resets those two before the
// empty list is published.
QCoro::Task<> CartService::clear()
{
    publish({});
    co_await _save();
}

QCoro::Task<> CartService::clearAll()
{
    m_discount = 0;
    m_clientId.reset();
    co_await clear();
}

// Prices and names are left out of the record, so a restored line takes them from the current
// product. An empty cart is stored as an empty array, which replaces the previous record.
QCoro::Task<> CartService::_save()
{
    try {
        Json stored = Json::array();
        for (const CartItem& line : *m_items.value())
            stored.push_back(Json{{"uuid", line.produit.produitUuid()}, {"qty", line.quantity}});
        // Apart: every cart change and every sale writes it, never the whole preferences file.
        PreferencesStore::instance().setStringApart(QString::fromLatin1(kSuspendedCartKey), toQt(stored.dump()));
    } catch (...) {
        // The cart in memory is still right; the next change stores it again.
    }
    // The body has no co_await, so this statement is what makes the function a coroutine.
    co_return;
}

// Builds the new lines apart and publishes them at the end, so a malformed record leaves the
// current cart as it was. Unknown products and unsellable lines are skipped one by one instead.
QCoro::Task<> CartService::loadFromPrefs(std::vector<Produit> products)
{
    std::vector<CartItem> restored;
    int leftOut = 0;
    try {
        const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kSuspendedCartKey));
        if (!text)
            co_return;
        const Json entries = parseJsonChecked(toStd(*text));
        if (!entries.is_array())
            co_return;
        for (const Json& entry : entries) {
            if (!entry.is_object())
                co_return;
            const Json* qty = firstNonNull(entry, {"qty"});
            // A quantity that is not a whole number makes the record unusable.
            if (qty != nullptr && !qty->is_number_integer())
                co_return;
            // A missing or null quantity counts as 1, whereas 2.5 has already ended the restore
            // above.
            const std::int64_t quantity = qty != nullptr ? qty->get<std::int64_t>() : 1;
            const Json* uuidValue = firstNonNull(entry, {"uuid"});
            if (uuidValue == nullptr)
                uuidValue = firstNonNull(entry, {"produit_uuid"});
            const std::string uuid = uuidValue != nullptr ? valueText(*uuidValue) : std::string();
            // An empty uuid is sent straight to the not-found path, so it cannot match a product
            // whose own uuid is empty.
            const auto product = uuid.empty() ? products.end()
                                              : std::find_if(products.begin(), products.end(), [&](const Produit& p) {
                                                    return p.produitUuid() == uuid;
                                                });
            if (product == products.end()) {
                try {
                    SyncFileLogger::logFailure(Json{{"event", "CART_LOAD_SKIPPED_PRODUCT_NOT_FOUND"}, {"item", entry}});
                } catch (...) {
                    // A lost trace never stops the restore.
                }
                continue;
            }
            CartItem line{*product, quantity};
            // A line that cannot be sold to the cent (a negative quantity, a price
            // changed since) is left out rather than shown with a wrong total.
            if (!line.lineAmount()) {
                ++leftOut;
                continue;
            }
            restored.push_back(std::move(line));
        }
    } catch (...) {
        // Unreadable store or record: the cart stays as it was.
        co_return;
    }
    // Reported once after the loop, with the total, rather than once for each line.
    if (leftOut > 0) {
        runBestEffort("CART_LOAD_INVALID_LINES", [leftOut] {
            SyncFileLogger::logFailure(Json{{"event", "CART_LOAD_INVALID_LINES"}, {"count", leftOut}});
        });
        feedback::showError(QStringLiteral("%1 article(s) du panier suspendu ecarte(s) : prix ou quantite invalide.")
                                    .arg(leftOut));
    }
    // Replaces the current lines instead of adding to them, and does not save: the stored record
    // stays as it is until the next change.
    publish(std::move(restored));
}

// Counts units rather than lines: quantities 2 and 3 give 5, and an empty cart gives 0.
std::int64_t CartService::totalItems() const
{
    std::int64_t total = 0;
    for (const CartItem& line : *m_items.value())
        total += line.quantity;
    return total;
}
