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

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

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
            state.discount = SettingsService::instance().normalizeDiscount(state.subtotal, value);
            panel->setState(state);
        };
        actions.onPaymentMethodChanged = [this](PaymentMethod method) { methods.push_back(method); };
        actions.onQty = [this](const QString& uuid, int delta) { qty.emplace_back(uuid, delta); };
        panel = std::make_unique<CartPanel>(std::move(actions));
        panel->resize(420, 800);
        panel->show();
    }

    void setCart(std::vector<CartItem> items, double subtotal)
    {
        state.items = std::move(items);
        state.subtotal = subtotal;
        panel->setState(state);
    }

    QString text(const char* name) const { return panel->findChild<QLabel*>(name)->text(); }
    CartDiscountField* field() const { return panel->findChild<CartDiscountField*>(); }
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
    EXPECT_EQ(text("totalLabel"), "0.00 FC");
    typeDiscount("0");
    typeDiscount("abc");
    EXPECT_DOUBLE_EQ(state.discount, 0);
    EXPECT_EQ(field()->text(), "abc");
    EXPECT_EQ(CartDiscountField::parse("-4"), 0);
}

// VAT 16 on 100, amounts with the currency, which follows a change at once; the bar rounds 1499.5 up.
TEST_F(CartPanelTest, AmountsAndCurrency)
{
    FacturationSettings billing = SettingsService::instance().facturation();
    billing.tvaPercent = 16;
    awaitTask(SettingsService::instance().setFacturation(billing, false));
    setCart({item(kA, "Savon", "100", 1)}, 100);
    EXPECT_EQ(text("vatLabel"), "TVA (16.00%)");
    EXPECT_EQ(text("taxLabel"), "16.00 FC");
    EXPECT_EQ(text("totalLabel"), "116.00 FC");

    CheckoutBar bar;
    bar.setTotal(*Money::fromDouble(1499.5));
    EXPECT_EQ(bar.button()->text(), "Selectionnez une caisse");
    EXPECT_FALSE(bar.button()->isEnabled());
    bar.setOnPressed([]() -> QCoro::Task<> { co_return; });
    bar.setCheckoutEnabled(true);
    EXPECT_EQ(bar.button()->text(), "Encaisser  1500 FC");
    EXPECT_TRUE(bar.button()->isEnabled());

    {
        FacturationSettings usd = SettingsService::instance().facturation();
        usd.devise = "USD";
        awaitTask(SettingsService::instance().setFacturation(usd, false));
    }
    EXPECT_EQ(text("totalLabel"), "116.00 USD");
    EXPECT_EQ(bar.button()->text(), "Encaisser  1500 USD");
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
    card->click();
    panel->findChild<QToolButton*>("paymentChip_ESPECES")->click();
    EXPECT_EQ(methods, std::vector<PaymentMethod>{PaymentMethod::ESPECES});

    auto* caisseButton = panel->findChild<QPushButton*>("caisseButton");
    EXPECT_EQ(caisseButton->text(), "Caisse");
    state.caisse = Caisse{};
    panel->setState(state);
    EXPECT_EQ(caisseButton->text(), "");

    auto* client = panel->findChild<QPushButton*>("clientButton");
    panel->resize(299, 800);
    QApplication::processEvents();
    EXPECT_GT(caisseButton->geometry().top(), client->geometry().top());
    panel->resize(320, 800);
    QApplication::processEvents();
    EXPECT_EQ(caisseButton->geometry().top(), client->geometry().top());
}
