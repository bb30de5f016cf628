/*
 * Reads a full invoice with its lines and payment transactions. Missing texts get defaults, and a
 * list of the wrong type raises RecordError. The two lists treat a bad entry differently: a line
 * that is not a map fails the reading, while such a transaction is skipped.
 */
#include "models/facture_detail.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

TEST(FactureDetail, ReadsLinesAndSkipsTransactionsThatAreNotMaps)
{
    const Json answer = {
        {"id", 5},
        {"numero", "F-5"},
        {"client", {{"nom", "Awa"}}},
        {"lignes", {{{"id", 1}, {"designation", "Savon"}, {"quantite", 2}, {"prix_unitaire", "1.50"}}}},
        {"payment_transactions", {{{"status", "confirmed"}}, "ignored", {{"provider", "MANUAL"}}}},
    };
    const FactureDetail d = FactureDetail::fromJson(answer);
    EXPECT_EQ(d.numero, "F-5");
    EXPECT_EQ(d.clientNom, "Awa");
    // The sizes are asserted before indexing, since reading past the end of a vector is undefined.
    ASSERT_EQ(d.lignes.size(), 1u);
    EXPECT_EQ(d.lignes[0].designation, "Savon");
    EXPECT_EQ(d.lignes[0].quantite, "2");
    EXPECT_EQ(d.lignes[0].prixUnitaire, "1.50");
    // The line total is not computed from 2 times 1.50; without its own key it stays at the
    // default.
    EXPECT_EQ(d.lignes[0].totalLigne, "0.00");
    ASSERT_EQ(d.paymentTransactions.size(), 2u);
    EXPECT_TRUE(d.paymentTransactions[0].isConfirmed());
    // The text entry was dropped, so the third transaction moves to index 1, and its provider is
    // lowercased.
    EXPECT_EQ(d.paymentTransactions[1].provider, "manual");
}

// The list item has no observation where the detail shows "-".
TEST(FactureDetail, DefaultsOfTheDetailOnly)
{
    const FactureDetail d = FactureDetail::fromJson({{"id", 5}});
    EXPECT_EQ(d.observation, "-");
    EXPECT_EQ(d.sousTotal, "0.00");
    EXPECT_EQ(d.remise, "0.00");
    EXPECT_EQ(d.taxe, "0.00");
    EXPECT_EQ(d.clientNom, "Client occasionnel");
    EXPECT_TRUE(d.lignes.empty());
    EXPECT_TRUE(d.paymentTransactions.empty());
    EXPECT_EQ(FactureDetail::fromJson({{"observation", "Livre"}}).observation, "Livre");
}

TEST(FactureDetail, MalformedListsFail)
{
    EXPECT_THROW(FactureDetail::fromJson({{"lignes", "x"}}), RecordError);
    EXPECT_THROW(FactureDetail::fromJson({{"lignes", {1}}}), RecordError);
    EXPECT_THROW(FactureDetail::fromJson({{"payment_transactions", Json::object()}}), RecordError);
}

} // namespace
