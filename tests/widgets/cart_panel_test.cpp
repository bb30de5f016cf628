/*
 * Drives a CartPanel through its child widgets and checks what it displays and which actions it
 * calls. The fixture plays the owner: it keeps the State, changes it and hands it back whole
 * through setState. A typed discount thus travels from the field to the action, into the state and
 * back as formatted text, while payment and quantity actions are just recorded. Widgets are found
 * by object name, so renaming one in the panel breaks the lookups here. Amounts also depend on
 * SettingsService, a singleton whose settings outlast a test.
 */
#include "widgets/cart_panel.h"

#include "core/settings/settings_service.h"
#include "support/await_task.h"
#include "widgets/cart_discount_field.h"
#include "widgets/checkout_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using testsupport::awaitTask;

namespace {

// Serves both as the product's uuid and as the value the quantity action must report back.
constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The price is text, as the product stores it; the quantity belongs to the cart line, not to the
// product.
CartItem item(const char* uuid, std::string nom, std::string price, std::int64_t quantity)
{
    Produit::Fields fields;
    fields.produitUuid = uuid;
    fields.nom = std::move(nom);
    fields.prixVente = std::move(price);
    return {Produit(std::move(fields)), quantity};
}

// The owner of the panel as the sale screen is: it limits the discount to the subtotal.
class CartPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CartPanel::Actions actions;
        actions.onDiscountChanged = [this](double value) {
            ++discountCalls;
            // The limited value goes back to the panel, not the typed one: 50 typed on a subtotal
            // of 30 is kept as 30 and shown as 30.00.
            state.discount = SettingsService::instance().normalizeDiscount(state.subtotal, value);
            panel->setState(state);
        };
        actions.onPaymentMethodChanged = [this](PaymentMethod method) { methods.push_back(method); };
        actions.onQty = [this](const QString& uuid, int delta) { qty.emplace_back(uuid, delta); };
        panel = std::make_unique<CartPanel>(std::move(actions));
        panel->resize(420, 800);
        panel->show();
    }

    // The subtotal is not computed from the items, so the caller keeps them in step: 3 x 10 + 3 x
    // 5 gives 45. The discount in the state is left as it was.
    void setCart(std::vector<CartItem> items, double subtotal)
    {
        state.items = std::move(items);
        state.subtotal = subtotal;
        panel->setState(state);
    }

    // The label must exist, as findChild returns null for an unknown name.
    QString text(const char* name) const { return panel->findChild<QLabel*>(name)->text(); }
    CartDiscountField* field() const { return panel->findChild<CartDiscountField*>(); }
    // Selecting the old text first makes the typed keys replace it instead of adding to it; Return
    // then submits the entry.
    void typeDiscount(const QString& typed)
    {
        field()->setFocus();
        field()->selectAll();
        QTest::keyClicks(field(), typed);
        QTest::keyClick(field(), Qt::Key_Return);
    }

    CartPanel::State state;
    std::unique_ptr<CartPanel> panel;
    int discountCalls = 0;
    std::vector<PaymentMethod> methods;
    std::vector<std::pair<QString, int>> qty;
};

} // namespace

// Lines are counted, not units; an empty cart shows its card.
TEST_F(CartPanelTest, HeaderCountsLines)
{
    EXPECT_EQ(text("cartCountLabel"), "Aucun article");
    EXPECT_NE(panel->findChild<QWidget*>("emptyCart"), nullptr);
    setCart({item(kA, "Savon", "10", 3), item(kB, "Riz", "5", 3)}, 45);
    EXPECT_EQ(text("cartCountLabel"), "2 articles");
    setCart({item(kA, "Savon", "10", 3)}, 30);
    EXPECT_EQ(text("cartCountLabel"), "1 article");
    // The panel reports a step of +1 or -1 and leaves the quantity to its owner, which here just
    // records it.
    panel->findChild<QToolButton*>("qtyPlusButton")->click();
    panel->findChild<QToolButton*>("qtyMinusButton")->click();
    EXPECT_EQ(qty, (std::vector<std::pair<QString, int>>{{kA, 1}, {kA, -1}}));
}

// The discount field: "," read as ".", shown back with two decimals; limited to the subtotal;
// letters on a discount of 0 leave 0 and the typed text.
TEST_F(CartPanelTest, DiscountField)
{
    setCart({item(kA, "Savon", "30", 1)}, 30);
    typeDiscount("1,5");
    EXPECT_DOUBLE_EQ(state.discount, 1.5);
    EXPECT_EQ(field()->text(), "1.50");
    typeDiscount("50");
    EXPECT_DOUBLE_EQ(state.discount, 30);
    EXPECT_EQ(field()->text(), "30.00");
    EXPECT_EQ(text("totalLabel"), "0 FC");
    // Refused letters keep the previous discount, still 30 at this point, so it is brought to 0
    // first.
    typeDiscount("0");
    typeDiscount("abc");
    EXPECT_DOUBLE_EQ(state.discount, 0);
    EXPECT_EQ(field()->text(), "abc");
    EXPECT_EQ(CartDiscountField::parse("-4"), std::nullopt);
}

// Letters and signs are refused with the message under the field: the
// owner hears nothing, so the discount and the total stay; a plain amount
// is taken and clears the message.
TEST_F(CartPanelTest, DiscountRefusesLettersAndNegatives)
{
    setCart({item(kA, "Savon", "1000", 1)}, 1000);
    typeDiscount("100");
    ASSERT_DOUBLE_EQ(state.discount, 100);
    // Read from the panel instead of written out, because it depends on the VAT rate in the shared
    // settings.
    const QString total = text("totalLabel");
    auto* message = panel->findChild<QLabel*>("discountError");
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message->isVisibleTo(panel.get()));
    const int callsBefore = discountCalls;

    // The order matters: the refused entries rely on the 100 set above, and the accepted 500 comes
    // last to show that it clears the message they left. "1e3" would be 1000 to a general number
    // parser and within the subtotal, yet the field refuses it.
    const struct {
        const char* typed;
        bool accepted;
        double discount;
    } cases[] = {{"abc", false, 100}, {"-5", false, 100}, {"12x", false, 100}, {"1e3", false, 100},
                 {"500", true, 500}};
    // Grows just on accepted entries, so a refused one that still reached the owner would fail
    // here even if it left the discount unchanged.
    int calls = callsBefore;
    for (const auto& c : cases) {
        typeDiscount(QString::fromLatin1(c.typed));
        calls += c.accepted ? 1 : 0;
        EXPECT_EQ(discountCalls, calls) << c.typed;
        EXPECT_DOUBLE_EQ(state.discount, c.discount) << c.typed;
        EXPECT_EQ(message->isVisibleTo(panel.get()), !c.accepted) << c.typed;
        if (!c.accepted) {
            EXPECT_EQ(message->text(), CartDiscountField::kRefusedMessage) << c.typed;
            EXPECT_EQ(text("totalLabel"), total) << c.typed;
        }
    }
    // A blank field is no discount, not a refusal.
    field()->clear();
    QTest::keyClick(field(), Qt::Key_Return);
    // The last case left 500, so reaching 0 proves that the blank entry was passed on to the
    // owner.
    EXPECT_DOUBLE_EQ(state.discount, 0);
    EXPECT_FALSE(message->isVisibleTo(panel.get()));
    EXPECT_EQ(CartDiscountField::parse(" 2,5 "), 2.5);
    EXPECT_EQ(CartDiscountField::parse(".5"), 0.5);
}

// VAT 16 on 100, amounts with the currency, which follows a change at once; the bar rounds 1499.5 up.
TEST_F(CartPanelTest, AmountsAndCurrency)
{
    FacturationSettings billing = SettingsService::instance().facturation();
    billing.tvaPercent = 16;
    // Stored before the cart is set, so the panel works with 16 percent: 100 gives a tax of 16 and
    // a total of 116.
    awaitTask(SettingsService::instance().setFacturation(billing, false));
    setCart({item(kA, "Savon", "100", 1)}, 100);
    EXPECT_EQ(text("vatLabel"), "TVA (16.00%)");
    EXPECT_EQ(text("taxLabel"), "16 FC");
    EXPECT_EQ(text("totalLabel"), "116 FC");

    CheckoutBar bar;
    bar.setTotal(*Money::fromDouble(1499.5));
    // The total is already set, but the button shows this prompt until it has been given an action
    // and checkout is enabled.
    EXPECT_EQ(bar.button()->text(), "Selectionnez une caisse");
    EXPECT_FALSE(bar.button()->isEnabled());
    bar.setOnPressed([]() -> QCoro::Task<> { co_return; });
    bar.setCheckoutEnabled(true);
    EXPECT_EQ(bar.button()->text(), "Encaisser  1 499.50 FC");
    EXPECT_TRUE(bar.button()->isEnabled());

    {
        // Starting from the current settings keeps the VAT at 16, so the total stays 116 and just
        // the currency differs.
        FacturationSettings usd = SettingsService::instance().facturation();
        usd.devise = "USD";
        awaitTask(SettingsService::instance().setFacturation(usd, false));
    }
    // Neither setState nor setTotal is called again: the panel and the bar must pick up the new
    // currency by themselves.
    EXPECT_EQ(text("totalLabel"), "116 USD");
    EXPECT_EQ(bar.button()->text(), "Encaisser  1 499.50 USD");
}

// Electronic chips are locked with the hint shown when unavailable; the register button names the register.
TEST_F(CartPanelTest, PaymentChipsAndSelectors)
{
    state.electronicPaymentHint = "Connexion requise";
    panel->setState(state);
    auto* card = panel->findChild<QToolButton*>("paymentChip_CARTE");
    EXPECT_FALSE(card->isEnabled());
    EXPECT_TRUE(panel->findChild<QLabel*>("electronicPaymentHint")->isVisible());
    EXPECT_EQ(text("electronicPaymentHint"), "Connexion requise");
    // Qt ignores click() on a disabled button, so the cash chip's choice is the single one
    // recorded.
    card->click();
    panel->findChild<QToolButton*>("paymentChip_ESPECES")->click();
    EXPECT_EQ(methods, std::vector<PaymentMethod>{PaymentMethod::ESPECES});

    auto* caisseButton = panel->findChild<QPushButton*>("caisseButton");
    EXPECT_EQ(caisseButton->text(), "Caisse");
    state.caisse = Caisse{};
    panel->setState(state);
    EXPECT_EQ(caisseButton->text(), "");

    auto* client = panel->findChild<QPushButton*>("clientButton");
    // At 299 wide the register button sits below the client button; at 320 they share a row. The
    // events are processed after each resize so that the layout has run before the positions are
    // compared.
    panel->resize(299, 800);
    QApplication::processEvents();
    EXPECT_GT(caisseButton->geometry().top(), client->geometry().top());
    panel->resize(320, 800);
    QApplication::processEvents();
    EXPECT_EQ(caisseButton->geometry().top(), client->geometry().top());
}
