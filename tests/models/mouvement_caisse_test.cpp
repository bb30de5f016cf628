/*
 * Checks how a cash movement is read from JSON, written back and classified. Most tests build a
 * MouvementCaisse through fromJson, then look at its fields, at the key order of toJson or at the
 * getters derived from type, source_type, source_id, deleted_at, libelle and motif. The tests
 * share no state, so they can run in any order.
 */
#include "models/mouvement_caisse.h"

#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

namespace {

using testsupport::keysOf;

TEST(MouvementCaisseFromJson, FallsBackToTheNestedRegister)
{
    // With no register keys of its own, the movement takes id, name and UUID from the nested
    // caisse map.
    const MouvementCaisse nested = MouvementCaisse::fromJson(
        {{"caisse", {{"id", 3}, {"nom", "Caisse principale"}, {"caisse_uuid", "C-3"}}}});
    EXPECT_EQ(nested.caisseId, 3);
    EXPECT_EQ(nested.caisseNom, "Caisse principale");
    EXPECT_EQ(nested.caisseUuid, "C-3");

    // Keys on the movement itself win over the nested map: "8" is read as 8 although the nested id
    // is 3, and "B" beats "A".
    const MouvementCaisse own = MouvementCaisse::fromJson(
        {{"caisseId", "8"}, {"caisse_nom", "B"}, {"caisse", {{"id", 3}, {"nom", "A"}}}});
    EXPECT_EQ(own.caisseId, 8);
    EXPECT_EQ(own.caisseNom, "B");

    // A caisse given as plain text is ignored without an error and is not taken as the register's
    // name.
    const MouvementCaisse notAMap = MouvementCaisse::fromJson({{"caisse", "Caisse 1"}});
    EXPECT_EQ(notAMap.caisseId, std::nullopt);
    EXPECT_EQ(notAMap.caisseNom, std::nullopt);
}

TEST(MouvementCaisseFromJson, KeepsTextsAsReceived)
{
    // An absent amount reads as the text "0", not as an empty text, whereas type and date stay
    // empty.
    const MouvementCaisse bare = MouvementCaisse::fromJson(Json::object());
    EXPECT_EQ(bare.montant, "0");
    EXPECT_EQ(bare.type, "");
    EXPECT_EQ(bare.dateMouvement, "");
    EXPECT_EQ(bare.id, 0);

    // Shows several fallbacks at once: created_at fills the missing movement date, entity_uuid the
    // missing mouvement_uuid, and version 4 replaces the null sync_version. The amount 1500.0
    // becomes "1500.0", so the decimal part of the number survives, while a source id that is no
    // number gives no value instead of failing.
    const MouvementCaisse movement = MouvementCaisse::fromJson(
        {{"id", "15"}, {"montant", 1500.0}, {"created_at", "2026-01-15 10:00"}, {"entity_uuid", "M-1"},
         {"sourceId", "abc"}, {"version", 4}, {"sync_version", nullptr}});
    EXPECT_EQ(movement.id, 15);
    EXPECT_EQ(movement.montant, "1500.0");
    EXPECT_EQ(movement.dateMouvement, "2026-01-15 10:00"); // no date parsing
    EXPECT_EQ(movement.createdAt, "2026-01-15 10:00");
    EXPECT_EQ(movement.mouvementUuid, "M-1");
    EXPECT_EQ(movement.sourceId, std::nullopt);
    EXPECT_EQ(movement.syncVersion, 4);
}

// Fixed order, `entity_uuid` mirrors `mouvement_uuid`, null entries are left out.
TEST(MouvementCaisseToJson, WritesPresentKeysInOrder)
{
    const Json written = MouvementCaisse::fromJson({{"mouvement_uuid", "M-1"}, {"type", "ENTREE"}, {"montant", "20.00"},
                                                    {"caisse_id", 2}, {"motif", "Apport"}, {"deleted_at", ""}})
                             .toJson();
    // id and date_mouvement appear although the input lacks them, because they hold 0 and ""
    // rather than null. deleted_at is also written, since an empty text is a value and not an
    // absence.
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"id", "mouvement_uuid", "entity_uuid", "caisse_id", "type",
                                                         "montant", "date_mouvement", "motif", "deleted_at"}));
    EXPECT_EQ(written["entity_uuid"], "M-1");
    EXPECT_FALSE(written.contains("libelle"));
    // Reading the written map and converting the record to Json again must change nothing, so the
    // defaults filled in on the first read have to be stable.
    EXPECT_EQ(Json(MouvementCaisse::fromJson(written)), written);

    // The input lists its keys in the reverse of the expected order, so this passes only if toJson
    // sets the order itself instead of echoing the input.
    const MouvementCaisse full = MouvementCaisse::fromJson(
        {{"deleted_at", "d"}, {"updated_at", "u"}, {"created_at", "c"}, {"last_synced_at", "l"}, {"sync_version", 2},
         {"sync_status", "synced"}, {"device_id", "dev"}, {"source_id", 5}, {"source_type", "depense"},
         {"observation", "o"}, {"motif", "m"}, {"libelle", "li"}, {"reference", "r"}, {"date_mouvement", "dm"},
         {"montant", "1"}, {"type", "t"}, {"caisse_nom", "cn"}, {"caisse_id", 1}, {"caisse_uuid", "cu"},
         {"mouvement_uuid", "mu"}, {"id", 9}});
    EXPECT_EQ(keysOf(full.toJson()),
              (std::vector<std::string>{"id", "mouvement_uuid", "entity_uuid", "caisse_uuid", "caisse_id", "caisse_nom",
                                        "type", "montant", "date_mouvement", "reference", "libelle", "motif",
                                        "observation", "source_type", "source_id", "device_id", "sync_status",
                                        "sync_version", "last_synced_at", "created_at", "updated_at", "deleted_at"}));
}

TEST(MouvementCaisseGetters, ClassifyTheMovement)
{
    // The label replaces the underscore of the type with a blank and leaves the letter case alone.
    const MouvementCaisse expense = MouvementCaisse::fromJson({{"type", "DECAISSEMENT_DEPENSE"}});
    EXPECT_EQ(expense.labelType(), "DECAISSEMENT DEPENSE");
    EXPECT_TRUE(expense.isSortie());
    // Outgoing types are recognised in any letter case, as "Fermeture" shows. Adjustments,
    // openings and an empty type do not count as outgoing.
    const std::vector<std::pair<std::string, bool>> types = {
        {"decaissement_depense", true}, {"SORTIE", true}, {"Fermeture", true},
        {"ENTREE", false}, {"OUVERTURE", false}, {"ENCAISSEMENT_VENTE", false}, {"AJUSTEMENT", false}, {"", false},
    };
    for (const auto& [type, sortie] : types)
        EXPECT_EQ(MouvementCaisse::fromJson({{"type", type}}).isSortie(), sortie) << type;
}

// An expense movement without a server id for its expense stays hidden, as does a deleted one.
TEST(MouvementCaisseGetters, HideOrphansAndDeletedMovements)
{
    // The source type is compared after trimming and without regard to case, so " Depense " still
    // matches. A source id of 0 counts as missing, just like an absent one, while 12 makes the
    // expense visible.
    const MouvementCaisse orphan = MouvementCaisse::fromJson({{"source_type", " Depense "}});
    EXPECT_TRUE(orphan.isLocalDepenseOrphan());
    EXPECT_FALSE(orphan.isBusinessVisible());
    EXPECT_TRUE(MouvementCaisse::fromJson({{"source_type", "depense"}, {"source_id", 0}}).isLocalDepenseOrphan());
    EXPECT_TRUE(MouvementCaisse::fromJson({{"source_type", " Depense "}, {"source_id", 12}}).isBusinessVisible());
    // The missing id matters for expenses only: a sale without source_id is still shown.
    EXPECT_TRUE(MouvementCaisse::fromJson({{"source_type", "vente"}}).isBusinessVisible());

    // A deletion mark made of blanks does not delete the movement; it takes a text with content.
    EXPECT_FALSE(MouvementCaisse::fromJson({{"deleted_at", "   "}}).isDeleted());
    const MouvementCaisse deleted = MouvementCaisse::fromJson({{"deleted_at", "2026-01-15T10:00:00Z"}});
    EXPECT_TRUE(deleted.isDeleted());
    EXPECT_FALSE(deleted.isBusinessVisible());
}

TEST(MouvementCaisseGetters, TitleFallsBackFromLibelleToMotifToType)
{
    EXPECT_EQ(MouvementCaisse::fromJson({{"libelle", " Vente 12 "}, {"motif", "x"}}).title(), "Vente 12");
    // A text of blanks counts as empty, so the title moves on to the next source, and the chosen
    // text is trimmed. When the type is reached, it is shown in its label form, with a blank for
    // the underscore.
    EXPECT_EQ(MouvementCaisse::fromJson({{"libelle", "  "}, {"motif", " Achat pain "}}).title(), "Achat pain");
    EXPECT_EQ(MouvementCaisse::fromJson({{"libelle", " "}, {"motif", " "}, {"type", "ENCAISSEMENT_VENTE"}}).title(),
              "ENCAISSEMENT VENTE");
    EXPECT_EQ(MouvementCaisse::fromJson({{"type", "OUVERTURE"}}).title(), "OUVERTURE");
}

} // namespace
