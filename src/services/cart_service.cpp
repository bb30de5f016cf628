#include "services/cart_service.h"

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
    SessionHooks::set(SessionHooks::Hook::ClearCart, []() -> QCoro::Task<> { co_await CartService::instance().clear(); });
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
    if (line != lines.end())
        ++line->quantity;
    else
        lines.push_back(CartItem{product, 1});
    publish(std::move(lines));
    launchDetached(_save());
}

void CartService::updateQty(const QString& uuid, std::int64_t quantity)
{
    const std::string key = toStd(uuid);
    std::vector<CartItem> lines = *m_items.value();
    const auto line =
        std::find_if(lines.begin(), lines.end(), [&](const CartItem& item) { return item.produit.produitUuid() == key; });
    if (line == lines.end())
        return;
    if (quantity > 0)
        line->quantity = quantity;
    else
        lines.erase(line);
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

QCoro::Task<> CartService::clear()
{
    publish({});
    co_await _save();
}

QCoro::Task<> CartService::_save()
{
    try {
        Json stored = Json::array();
        for (const CartItem& line : *m_items.value())
            stored.push_back(Json{{"uuid", line.produit.produitUuid()}, {"qty", line.quantity}});
        PreferencesStore::instance().setString(QString::fromLatin1(kSuspendedCartKey), toQt(stored.dump()));
    } catch (...) {
        // The cart in memory is still right; the next change stores it again.
    }
    co_return;
}

QCoro::Task<> CartService::loadFromPrefs(std::vector<Produit> products)
{
    std::vector<CartItem> restored;
    try {
        const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kSuspendedCartKey));
        if (!text)
            co_return;
        const Json entries = Json::parse(toStd(*text));
        if (!entries.is_array())
            co_return;
        for (const Json& entry : entries) {
            if (!entry.is_object())
                co_return;
            const Json* qty = firstNonNull(entry, {"qty"});
            // A quantity that is not a whole number makes the record unusable.
            if (qty != nullptr && !qty->is_number_integer())
                co_return;
            const std::int64_t quantity = qty != nullptr ? qty->get<std::int64_t>() : 1;
            const Json* uuidValue = firstNonNull(entry, {"uuid"});
            if (uuidValue == nullptr)
                uuidValue = firstNonNull(entry, {"produit_uuid"});
            const std::string uuid = uuidValue != nullptr ? valueText(*uuidValue) : std::string();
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
            restored.push_back(CartItem{*product, quantity});
        }
    } catch (...) {
        // Unreadable store or record: the cart stays as it was.
        co_return;
    }
    publish(std::move(restored));
}

std::int64_t CartService::totalItems() const
{
    std::int64_t total = 0;
    for (const CartItem& line : *m_items.value())
        total += line.quantity;
    return total;
}
