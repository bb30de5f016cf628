#include "services/cart_service.h"

#include "core/platform/preferences_store.h"
#include "core/session/local_runtime_reset_service.h"
#include "services/pos_service.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/recording_feedback.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using testsupport::awaitTask;
using testsupport::loggedEventsNamed;

namespace {

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kC = "16fd2706-8baf-433b-82eb-8c7fada847da";

Produit product(const char* uuid, const char* name)
{
    Produit::Fields fields;
    fields.nom = name;
    fields.prixVente = "100";
    fields.produitUuid = uuid;
    return Produit(fields);
}

QString stored()
{
    return PreferencesStore::instance().getString(CartService::kSuspendedCartKey).value_or(QStringLiteral("<absent>"));
}

void store(const char* text)
{
    PreferencesStore::instance().setString(CartService::kSuspendedCartKey, QString::fromUtf8(text));
}

std::vector<std::pair<std::string, std::int64_t>> lines()
{
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const CartItem& item : *CartService::instance().items().value())
        out.emplace_back(item.produit.produitUuid(), item.quantity);
    return out;
}

using Lines = std::vector<std::pair<std::string, std::int64_t>>;

// One line per product; every change is published and stored as {"uuid", "qty"}.
TEST(CartService, ChangesArePublishedAndStored)
{
    CartService& cart = CartService::instance();
    QSignalSpy published(&cart.items(), &ListNotifierSignal::changed);
    cart.addToCart(product(kA, "Savon"));
    cart.addToCart(product(kB, "Riz"));
    cart.addToCart(product(kA, "Savon"));
    EXPECT_EQ(lines(), (Lines{{kA, 2}, {kB, 1}}));
    EXPECT_EQ(cart.totalItems(), 3);
    EXPECT_EQ(stored().toStdString(), std::string(R"([{"uuid":")") + kA + R"(","qty":2},{"uuid":")" + kB + R"(","qty":1}])");

    const SharedList<CartItem> kept = cart.items().value();
    cart.updateQty(QString::fromLatin1(kB), 5);
    EXPECT_EQ(lines(), (Lines{{kA, 2}, {kB, 5}}));
    EXPECT_EQ(kept->size(), 2u);
    EXPECT_EQ(kept->at(1).quantity, 1); // a listener's list never changes under it

    // A quantity of 0 removes the line.
    cart.updateQty(QString::fromLatin1(kA), 0);
    EXPECT_EQ(lines(), (Lines{{kB, 5}}));
    EXPECT_EQ(published.count(), 5);

    // An unknown uuid: nothing published, nothing stored.
    store("sentinel");
    cart.updateQty(QString::fromLatin1(kC), 3);
    EXPECT_EQ(published.count(), 5);
    EXPECT_EQ(stored(), QStringLiteral("sentinel"));

    // Removing an unknown uuid still publishes and stores.
    cart.removeFromCart(QString::fromLatin1(kC));
    EXPECT_EQ(published.count(), 6);
    EXPECT_EQ(stored().toStdString(), std::string(R"([{"uuid":")") + kB + R"(","qty":5}])");

    awaitTask(cart.clear());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(cart.totalItems(), 0);
    EXPECT_EQ(stored(), QStringLiteral("[]"));
}

// The suspended cart comes back in its stored order with the known products;
// a damaged record restores nothing and keeps the cart.
TEST(CartService, LoadsTheSuspendedCart)
{
    const std::vector<Produit> known = {product(kA, "Savon"), product(kB, "Riz")};
    CartService& cart = CartService::instance();

    awaitTask(cart.loadFromPrefs(known)); // nothing stored: nothing changes
    EXPECT_TRUE(lines().empty());

    store((std::string(R"([{"uuid":")") + kB + R"(","qty":3},{"uuid":")" + kC + R"(","qty":1},{"produit_uuid":")" +
           kA + R"("}])").c_str());
    awaitTask(cart.loadFromPrefs(known));
    EXPECT_EQ(lines(), (Lines{{kB, 3}, {kA, 1}}));
    ASSERT_EQ(loggedEventsNamed("CART_LOAD_SKIPPED_PRODUCT_NOT_FOUND").size(), 1u);
    EXPECT_EQ(loggedEventsNamed("CART_LOAD_SKIPPED_PRODUCT_NOT_FOUND")[0].at("item").at("uuid"), kC);

    for (const std::string& damaged : {std::string(R"([{"uuid":")") + kA + R"(","qty":2.5}])", std::string("{}"),
                                      std::string("not json"), std::string("[3]")}) {
        store(damaged.c_str());
        awaitTask(cart.loadFromPrefs(known));
        EXPECT_EQ(lines(), (Lines{{kB, 3}, {kA, 1}})) << damaged;
        EXPECT_EQ(stored().toStdString(), damaged); // a load stores nothing
    }
}

std::vector<QString> errors(const RecordingFeedback& feedback)
{
    std::vector<QString> out;
    for (const auto& call : feedback.calls) {
        if (call.kind == QLatin1String("error"))
            out.push_back(call.message);
    }
    return out;
}

Produit priced(const char* uuid, const char* price)
{
    Produit::Fields fields;
    fields.nom = "Article";
    fields.prixVente = price;
    fields.produitUuid = uuid;
    return Produit(fields);
}

// A price that cannot be sold to the cent (negative, beyond the Money limit,
// not a number) never enters the cart, from the grid or from the suspended
// cart; nor does a quantity whose amount cannot be held.
TEST(CartService, PricesAndQuantitiesThatCannotBeSoldAreRefused)
{
    RecordingFeedback feedback;
    CartService& cart = CartService::instance();
    for (const char* price : {"-1", "1e14", "1e300", "abc"}) {
        cart.addToCart(priced(kA, price));
        EXPECT_TRUE(lines().empty()) << price;
    }
    EXPECT_EQ(errors(feedback), std::vector<QString>(4, QString::fromLatin1(CartService::kPriceRefused)));

    cart.addToCart(priced(kA, "90000000000000"));
    EXPECT_EQ(lines(), (Lines{{kA, 1}}));
    cart.addToCart(priced(kA, "90000000000000"));
    cart.updateQty(QString::fromLatin1(kA), 3);
    EXPECT_EQ(lines(), (Lines{{kA, 1}}));
    EXPECT_EQ(errors(feedback).back(), QString::fromLatin1(CartService::kQuantityRefused));
    EXPECT_EQ(errors(feedback).size(), 6u);
    awaitTask(cart.clear());

    // Restored: the sellable line comes back, the others are left out and counted.
    const std::vector<Produit> known = {priced(kA, "100"), priced(kB, "-5"), priced(kC, "100")};
    store((std::string(R"([{"uuid":")") + kA + R"(","qty":2},{"uuid":")" + kB + R"(","qty":1},{"uuid":")" + kC
           + R"(","qty":-4},{"uuid":")" + kC + R"(","qty":0}])").c_str());
    awaitTask(cart.loadFromPrefs(known));
    EXPECT_EQ(lines(), (Lines{{kA, 2}}));
    EXPECT_EQ(errors(feedback).back(), "3 article(s) du panier suspendu ecarte(s) : prix ou quantite invalide.");
    EXPECT_EQ(loggedEventsNamed("CART_LOAD_INVALID_LINES").at(0).at("count"), 3);
}

// The runtime reset empties the cart and stores the empty list.
TEST(CartService, RuntimeResetEmptiesTheCart)
{
    CartService::instance().addToCart(product(kA, "Savon"));
    CartService::instance().setDiscount(25);
    CartService::instance().setClientId(7);
    awaitTask(LocalRuntimeResetService::clearMemoryOnly());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(stored(), QStringLiteral("[]"));
    // A new session starts without the last cashier's discount or client.
    EXPECT_DOUBLE_EQ(CartService::instance().discount(), 0);
    EXPECT_FALSE(CartService::instance().clientId());
}

// Emptying the lines (as a sale does) keeps the discount and the client for the next customer.
TEST(CartService, ClearKeepsTheDiscountAndTheClient)
{
    CartService& cart = CartService::instance();
    cart.addToCart(product(kA, "Savon"));
    cart.setDiscount(25);
    cart.setClientId(7);
    awaitTask(cart.clear());
    EXPECT_TRUE(lines().empty());
    EXPECT_DOUBLE_EQ(cart.discount(), 25);
    EXPECT_EQ(cart.clientId(), std::optional<std::int64_t>(7));
}

// The last ticket: none, the stored sale, or the decoding error.
TEST(PosService, LoadsTheLastTicket)
{
    PosService pos;
    EXPECT_FALSE(awaitTask(pos.loadLastTicket()).has_value());

    PreferencesStore::instance().setString(PosService::kLastTicketKey,
                                           QStringLiteral(R"({"data":{"numero":"LOCAL-1700000000000"},"local_id":"x"})"));
    const std::optional<FactureResponse> ticket = awaitTask(pos.loadLastTicket());
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(ticket->id, 0);
    EXPECT_EQ(ticket->numero, "LOCAL-1700000000000");
    EXPECT_EQ(ticket->raw.at("local_id"), "x");

    for (const char* damaged : {"{broken", "[1]"}) {
        PreferencesStore::instance().setString(PosService::kLastTicketKey, QString::fromLatin1(damaged));
        EXPECT_ANY_THROW(awaitTask(pos.loadLastTicket())) << damaged;
    }
}

} // namespace
