/*
 * Checks how an invoice response becomes the texts of a ticket. The reader looks for each value
 * under several keys and places, and falls back to a fixed word or a related amount. The static
 * formatters then turn stored texts into what is displayed. Everything is plain data in and out,
 * with the current time passed in.
 */
#include "services/pos_ticket_data.h"

#include <gtest/gtest.h>

namespace {

// A fixed "now" lets the fallback date be compared exactly.
const QDateTime kNow(QDate(2026, 2, 1), QTime(8, 30));

// Keeps the response's own number apart from the raw payload, since the first takes precedence
// over the second.
PosTicketData read(Json raw, std::string numero = {}, double vat = 0)
{
    FactureResponse facture;
    facture.numero = std::move(numero);
    facture.raw = std::move(raw);
    return PosTicketData::read(facture, vat, kNow);
}

} // namespace

// The number: the response's, else numero, sale_uuid, client_uuid, else "Ticket local"; null and blanks skipped.
TEST(PosTicketDataTest, NumberFallbacks)
{
    // The invoice may sit under "data", under "facture" or directly at the top, and these cases go
    // through all three.
    EXPECT_EQ(read({{"data", {{"numero", "LOCAL-1"}}}}, "F-9").numero, "F-9");
    // The word null counts as no value, whatever its case and the spaces around it.
    EXPECT_EQ(read({{"data", {{"numero", " NULL "}, {"sale_uuid", "s-1"}}}}).numero, "s-1");
    EXPECT_EQ(read({{"facture", {{"numero", "   "}, {"client_uuid", "c-1"}}}}).numero, "c-1");
    EXPECT_EQ(read({{"numero", "bare"}}).numero, "bare");
    EXPECT_EQ(read(Json::object()).numero, "Ticket local");
}

// An empty payload falls back everywhere; settings give the rate; sous_total falls back to total.
TEST(PosTicketDataTest, FieldFallbacks)
{
    const PosTicketData empty = read({{"data", {{"total", "250"}}}, {"local_id", "x"}}, {}, 16);
    EXPECT_EQ(empty.client, "Client occasionnel");
    EXPECT_EQ(empty.caisse, "-");
    EXPECT_EQ(empty.paiement, "Especes");
    EXPECT_EQ(empty.reference, "-");
    // With just a total of 250, the subtotal and the amount paid both take it, which leaves 0 to
    // pay.
    EXPECT_EQ(empty.sousTotal, "250");
    EXPECT_EQ(empty.paye, "250");
    EXPECT_EQ(empty.reste, "0");
    EXPECT_EQ(empty.tvaPercent, "16.00");
    EXPECT_EQ(empty.statut, "local");
    EXPECT_EQ(empty.date, kNow.toString(Qt::ISODateWithMs));

    // The sale's own register is blank, so the register, the method and the reference all come
    // from the payment entry. The client is found under "name" and trimmed.
    const PosTicketData named = read({{"data",
                                       {{"client", {{"name", " Awa "}}},
                                        {"caisse", " "},
                                        {"paiements", Json::array({{{"mode_paiement", "MOBILE"},
                                                                    {"reference", "TX1"},
                                                                    {"caisse", {{"libelle", "Caisse 2"}}}}})}}}});
    EXPECT_EQ(named.client, "Awa");
    EXPECT_EQ(named.caisse, "Caisse 2");
    EXPECT_EQ(named.paiement, "Mobile money");
    EXPECT_EQ(named.reference, "TX1");
}

// Lines: a missing total is price × quantity (with both above 0); non-maps become "Article" lines.
TEST(PosTicketDataTest, Lines)
{
    // A total of "0" counts as missing, so the first line becomes 3 x 250 = 750.00. The second
    // uses the other key names, and its quantity of 0 keeps the total at "0".
    const PosTicketData data = read(
        {{"data",
          {{"lignes", Json::array({{{"quantite", 3}, {"prix_unitaire", "250"}, {"total_ligne", "0"}},
                                   {{"qty", "0"}, {"price", "250"}},
                                   "oops"})}}}});
    ASSERT_EQ(data.lignes.size(), 3u);
    EXPECT_EQ(data.lignes[0].totalLigne, "750.00");
    EXPECT_EQ(PosTicketData::amountText(data.lignes[0].totalLigne), "750 FC");
    EXPECT_EQ(data.lignes[1].totalLigne, "0");
    EXPECT_EQ(data.lignes[2].designation, "Article");
    EXPECT_EQ(data.lignes[2].quantite, "0");
}

// Payment labels and the display formats.
TEST(PosTicketDataTest, Formats)
{
    // Known methods match in French or English and in either case shown; an unknown one passes
    // through unchanged.
    const std::pair<const char*, const char*> payments[] = {
        {"ESPECES", "Especes"}, {"cash", "Especes"}, {"MOBILE", "Mobile money"}, {"CARTE", "Carte"}, {"card", "Carte"},
        {"Virement", "Virement"}};
    for (const auto& [in, out] : payments)
        EXPECT_EQ(PosTicketData::friendlyPayment(in), out);
    // Thousands are set apart by a space, and decimals appear only when they are not zero.
    EXPECT_EQ(PosTicketData::amountText("1500.00"), "1 500 FC");
    EXPECT_EQ(PosTicketData::amountText("12,5"), "12.50 FC");
    // Text that is no number is shown as zero.
    EXPECT_EQ(PosTicketData::amountText("abc"), "0 FC");
    EXPECT_EQ(PosTicketData::qtyText("2.5"), "2.50");
    EXPECT_EQ(PosTicketData::percentText("16.00"), "(16%)");
    EXPECT_EQ(PosTicketData::percentText("16.5"), "(16.50%)");
    EXPECT_EQ(PosTicketData::dateText("2024-03-05T09:07:00.000"), "05/03/2024 09:07");
    // The trailing Z does not shift the time to the local zone: 23:59 stays 23:59 on the same day.
    EXPECT_EQ(PosTicketData::dateText("2024-03-05T23:59:00.000Z"), "05/03/2024 23:59");
    // Text that is no date is shown as it came.
    EXPECT_EQ(PosTicketData::dateText("hier"), "hier");
}
