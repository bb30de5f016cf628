/*
 * Reads clients from JSON and writes them back with their nine keys. Most fields are lenient, so
 * an unreadable date just becomes absent, but a `nom` that is not text raises RecordError. Absent
 * optional fields are written as null.
 */
#include "models/client.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

TEST(ClientFromJson, EmptyMapGivesDefaultsAndNineKeys)
{
    const Client client = Client::fromJson(Json::object());
    EXPECT_EQ(client.id, 0);
    EXPECT_EQ(client.nom, "");
    EXPECT_FALSE(client.actif);
    EXPECT_EQ(client.telephone, std::nullopt);
    EXPECT_EQ(client.toJson().dump(), R"({"id":0,"nom":"","telephone":null,"email":null,"adresse":null,)"
                                      R"("actif":false,"created_at":null,"updated_at":null,"client_uuid":null})");
}

TEST(ClientFromJson, ReadsFieldsLeniently)
{
    // The flag accepts the integer 1 but not the text "1", whereas an id given as text is
    // converted.
    EXPECT_TRUE(Client::fromJson({{"actif", 1}}).actif);
    EXPECT_FALSE(Client::fromJson({{"actif", "1"}}).actif);
    EXPECT_EQ(Client::fromJson({{"id", "31"}}).id, 31);
    EXPECT_FALSE(Client::fromJson({{"created_at", "demain"}}).createdAt.has_value());
    // A phone number sent as a JSON number is held as its digits.
    EXPECT_EQ(Client::fromJson({{"telephone", 990001122}}).telephone, "990001122");

    const Client camel = Client::fromJson({{"clientUuid", " AB-1 "}});
    // The uuid keeps its outer spaces and letter case when read and when written.
    EXPECT_EQ(camel.clientUuid, " AB-1 ");
    EXPECT_EQ(camel.toJson()["client_uuid"], " AB-1 ");
    // No entity_uuid fallback: local rows put their UUID under client_uuid themselves.
    EXPECT_EQ(Client::fromJson({{"entity_uuid", "E-1"}}).clientUuid, std::nullopt);
}

TEST(ClientFromJson, RefusesANomThatIsNotText)
{
    EXPECT_THROW(Client::fromJson({{"nom", 5}}), RecordError);
    EXPECT_THROW(Client::fromJson({{"nom", Json::array()}}), RecordError);
}

// A UTC moment is written back with "Z"; a moment without zone stays local.
TEST(ClientToJson, WritesTimesInTheirOwnZone)
{
    // The fraction ".5" is half a second and comes back as ".500"; the time without seconds comes
    // back as "12:30:00.000".
    const Client client = Client::fromJson({{"id", 4}, {"nom", "Amina"}, {"actif", true},
                                            {"created_at", "2026-01-15T08:05:09.5Z"},
                                            {"updated_at", "2026-02-01 12:30"}, {"client_uuid", "c-4"}});
    // Dereferencing an empty optional is undefined, so the test stops here if the time was not
    // read.
    ASSERT_TRUE(client.createdAt.has_value());
    EXPECT_EQ(client.createdAt->timeSpec(), Qt::UTC);
    EXPECT_EQ(client.updatedAt->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(client.toJson().dump(), R"({"id":4,"nom":"Amina","telephone":null,"email":null,"adresse":null,)"
                                      R"("actif":true,"created_at":"2026-01-15T08:05:09.500Z",)"
                                      R"("updated_at":"2026-02-01T12:30:00.000","client_uuid":"c-4"})");
}

} // namespace
