/*
 * Checks the steps of a checkout: finding shortages, building the invoice payload, computing the
 * amounts and taking sold quantities off the stored stock. Helpers build a sale with a fixed
 * register and moment, so a test varies just the cart, payment method, discount, VAT or client.
 * The payload tests compare money as text with two decimals. The stock test goes through the
 * shared preferences, writing a JSON text there and reading back the patched one.
 */
#include "services/pos_checkout.h"

#include "core/platform/preferences_store.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kCheckoutA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kCheckoutB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The price stays text, so a test can pass a decimal comma. Every item gets the same id 7, which
// leaves the uuid to tell products apart.
CartItem checkoutItem(const char* uuid, std::string nom, std::string price, std::int64_t quantity)
{
    Produit::Fields fields;
    fields.produitUuid = uuid;
    fields.nom = std::move(nom);
    // Reads the field and not the parameter, which has been moved from on the line above.
    fields.code = "C-" + fields.nom;
    fields.id = 7;
    fields.prixVente = std::move(price);
    return {Produit(std::move(fields)), quantity};
}

Caisse registerRecord()
{
    Caisse caisse;
    caisse.id = 3;
    caisse.nom = "Caisse 1";
    caisse.code = "C1";
    caisse.caisseUuid = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";
    return caisse;
}

// The defaults describe a cash sale without discount or VAT.
PosCheckout::Sale checkoutSale(std::vector<CartItem> cart, PaymentMethod method = PaymentMethod::ESPECES, double discount = 0,
                       double vat = 0)
{
    PosCheckout::Sale s;
    s.cart = std::move(cart);
    s.caisse = registerRecord();
    s.method = method;
    s.discount = discount;
    s.vatPercent = vat;
    // The moment is fixed, with 42 milliseconds to show that they survive in the payload's date.
    s.moment = QDateTime(QDate(2026, 1, 15), QTime(10, 0, 0, 42));
    return s;
}

} // namespace

// Equal quantity passes, unknown products are not checked; more than three shortages end with " ...".
TEST(PosCheckoutTest, Shortages)
{
    // An order of 3 against 3 passes, and the item without a uuid has no figure to be checked
    // against, so even 99 pass. The 2.6 is shown rounded, as "disponible: 3", next to a demand of
    // 5.
    const PosCatalog::StockMap stock = {{kCheckoutA, 3}, {kCheckoutB, 2.6}};
    EXPECT_TRUE(PosCheckout::shortages({checkoutItem(kCheckoutA, "Savon", "1", 3), checkoutItem("", "Libre", "1", 99)}, stock).empty());
    const std::vector<QString> found =
        PosCheckout::shortages({checkoutItem(kCheckoutA, "Savon", "1", 4), checkoutItem(kCheckoutB, "Riz", "1", 5)}, stock);
    EXPECT_EQ(found, (std::vector<QString>{"Savon (disponible: 3, demande: 4)", "Riz (disponible: 3, demande: 5)"}));
    // Exactly three shortages are listed without the dots; a fourth one would bring them.
    EXPECT_EQ(PosCheckout::shortageMessage({"a", "b", "c"}), "Stock insuffisant: a, b, c");
    EXPECT_EQ(PosCheckout::shortageMessage({"a", "b", "c", "d", "e"}), "Stock insuffisant: a, b, c ...");
}

// A cash sale pays its total at once, with one payment entry and the line keys the recording reads.
TEST(PosCheckoutTest, CashPayload)
{
    const Json payload = PosCheckout::buildPayload(checkoutSale({checkoutItem(kCheckoutA, "Savon", "750", 2)}));
    // The local number is built from the sale's moment in milliseconds. The expected value uses
    // the same moment, so the test holds in any time zone.
    EXPECT_EQ(payload["numero"], "LOCAL-" + std::to_string(checkoutSale({}).moment.toMSecsSinceEpoch()));
    // Without a client the id is present as null, whereas the "client" snapshot is left out
    // altogether.
    EXPECT_EQ(payload["client_id"], nullptr);
    EXPECT_FALSE(payload.contains("client"));
    EXPECT_EQ(payload["paiements"].size(), 1u);
    // 750 x 2 gives 1500.00, and the same sum must appear as payment, amount paid and line total,
    // with 0.00 left to pay.
    EXPECT_EQ(payload["paiements"][0]["montant"], "1500.00");
    EXPECT_EQ(payload["paiements"][0]["caisse_id"], 3);
    EXPECT_EQ(payload["montant_paye"], "1500.00");
    EXPECT_EQ(payload["reste_a_payer"], "0.00");
    EXPECT_EQ(payload["statut"], "PAYEE");
    EXPECT_EQ(payload["payment_pending_vexo"], false);
    EXPECT_EQ(payload["date_facture"], "2026-01-15T10:00:00.042");
    const Json& line = payload["lignes"][0];
    EXPECT_EQ(line["quantite"], 2);
    EXPECT_EQ(line["prix_unitaire"], "750.00");
    EXPECT_EQ(line["total_ligne"], "1500.00");
    EXPECT_EQ(line["product_uuid_resolved"], kCheckoutA);
    std::vector<std::string> keys;
    // Collects the keys in the order the payload keeps them, so an added, missing or moved key
    // fails the comparison.
    for (const auto& [key, value] : payload.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"numero", "client_id", "client_uuid", "caisse_id", "caisse_uuid", "caisse",
                                              "mode_paiement", "payment_pending_vexo", "paiements", "observation",
                                              "lignes", "sous_total", "remise", "taxe", "tva_percent", "total",
                                              "montant_paye", "reste_a_payer", "statut", "date_facture"}));
}

// Card and mobile: nothing paid yet, the whole total due; client snapshot when found, bare id when not.
TEST(PosCheckoutTest, ElectronicPayloadAndClient)
{
    // 100 with 16% VAT makes a tax of 16.00 and a total of 116.00, all of it still due because a
    // mobile sale has no payment entry yet.
    PosCheckout::Sale s = checkoutSale({checkoutItem(kCheckoutA, "Savon", "100", 1)}, PaymentMethod::MOBILE, 0, 16);
    Client client;
    client.id = 9;
    client.nom = "Awa";
    client.clientUuid = "cl-9";
    s.client = client;
    const Json payload = PosCheckout::buildPayload(s);
    EXPECT_TRUE(payload["paiements"].empty());
    EXPECT_EQ(payload["mode_paiement"], "MOBILE");
    EXPECT_EQ(payload["montant_paye"], "0.00");
    EXPECT_EQ(payload["reste_a_payer"], "116.00");
    EXPECT_EQ(payload["statut"], "VALIDEE");
    EXPECT_EQ(payload["taxe"], "16.00");
    EXPECT_EQ(payload["tva_percent"], "16.00");
    EXPECT_EQ(payload["client"]["nom"], "Awa");
    EXPECT_EQ(payload["client_uuid"], "cl-9");

    // With the client record gone but an id still selected, the payload keeps the id 44 and sets
    // the uuid to null.
    s.client.reset();
    s.selectedClientId = 44;
    const Json unresolved = PosCheckout::buildPayload(s);
    EXPECT_EQ(unresolved["client_id"], 44);
    EXPECT_EQ(unresolved["client_uuid"], nullptr);
    EXPECT_FALSE(unresolved.contains("client"));
}

// Amounts: the discount limited to the subtotal, the VAT on what remains.
TEST(PosCheckoutTest, Amounts)
{
    // A discount of 500 on a subtotal of 100 is cut to 100, so nothing is left to tax and the
    // total is 0.00. A discount of 1.5 leaves 98.50.
    struct Case {
        double discount;
        double vat;
        const char* remise;
        const char* taxe;
        const char* total;
    } cases[] = {
        {0, 16, "0.00", "16.00", "116.00"},
        {500, 16, "100.00", "0.00", "0.00"},
        {1.5, 0, "1.50", "0.00", "98.50"},
    };
    for (const Case& c : cases) {
        const Json payload = PosCheckout::buildPayload(checkoutSale({checkoutItem(kCheckoutA, "Savon", "100", 1)}, PaymentMethod::ESPECES, c.discount, c.vat));
        EXPECT_EQ(payload["sous_total"], "100.00");
        EXPECT_EQ(payload["remise"], c.remise);
        EXPECT_EQ(payload["taxe"], c.taxe);
        EXPECT_EQ(payload["total"], c.total);
    }
    // A decimal comma is read like a point: "1499,5" is 1499.5, which rounds to 1500.
    EXPECT_EQ(PosCheckout::totals({checkoutItem(kCheckoutA, "x", "1499,5", 1)}, 0, 0).total.roundedUnits(), 1500);
}

// The stored stock loses the sold quantities on the first matching entry, written as "4.0" / "2.5".
TEST(PosCheckoutTest, PatchesStoredStock)
{
    PreferencesStore& prefs = PreferencesStore::instance();
    // Must run before anything is stored under the key: with no stored stock there is nothing to
    // patch and no figure to return.
    EXPECT_TRUE(PosCheckout::patchStockCache({checkoutItem(kCheckoutA, "Savon", "1", 1)}).empty());
    // The product's uuid may sit under "uuid", "produit_uuid" or "entity_uuid", and the quantity
    // may be text or a number. The bare string and the entry without a product must be passed over
    // without stopping the patch.
    const Json stored = {{"data",
                          {{"stocks",
                            Json::array({{{"produit", {{"uuid", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}}, {"quantite", "6"}},
                                         {{"produit", {{"produit_uuid", kCheckoutA}}}, {"quantite", 9}},
                                         {{"produit", {{"entity_uuid", kCheckoutB}}}, {"quantite", 4.5}},
                                         "broken",
                                         {{"quantite", 1}}})}}}};
    prefs.setString(PosCheckout::kStockCacheKey, toQt(stored.dump()));
    const PosCatalog::StockMap figures =
        PosCheckout::patchStockCache({checkoutItem(kCheckoutA, "Savon", "1", 2), checkoutItem(kCheckoutB, "Riz", "1", 2)});
    const Json patched = Json::parse(prefs.getString(PosCheckout::kStockCacheKey)->toStdString());
    // 6 - 2 gives "4.0". The upper-case uuid has to match the cart's lower-case one.
    EXPECT_EQ(patched["data"]["stocks"][0]["quantite"], "4.0");
    // The second entry of the same product keeps its 9, still a number, because the sold quantity
    // is taken off once.
    EXPECT_EQ(patched["data"]["stocks"][1]["quantite"], 9);
    // 4.5 - 2 gives "2.5", so fractions are kept.
    EXPECT_EQ(patched["data"]["stocks"][2]["quantite"], "2.5");
    EXPECT_EQ(figures.at(kCheckoutB), 2.5);
    // Both entries of the first product land on one key; the later one wins.
    EXPECT_EQ(figures.at(kCheckoutA), 9);
}
