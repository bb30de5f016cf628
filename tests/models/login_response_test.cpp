/*
 * Exercises the parsing of a login answer, feeding small JSON maps to LoginResponse::fromJson and
 * comparing the token, first tenant id, device identifier and user it yields. The tests share no
 * state. Missing keys mostly fall back to an empty text or no value, while a tenants value of the
 * wrong shape throws RecordError.
 */
#include "models/login_response.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

TEST(LoginResponse, TokenKeysInOrder)
{
    EXPECT_EQ(LoginResponse::fromJson({{"access_token", "a"}}).token, "a");
    EXPECT_EQ(LoginResponse::fromJson({{"access_token", "a"}, {"token", "t"}}).token, "t");
    // A null token counts as absent, so the search moves on to the next key instead of stopping
    // with an empty text.
    EXPECT_EQ(LoginResponse::fromJson({{"token", nullptr}, {"api_token", "k"}}).token, "k");
    EXPECT_EQ(LoginResponse::fromJson(Json::object()).token, "");
}

TEST(LoginResponse, TenantIdOfTheFirstTenant)
{
    // Only the first entry counts: in the last row its text entry gives no id, although the second
    // entry holds 3. The real number 12.0 is refused while the text "12" is read.
    const std::vector<std::pair<Json, std::optional<std::int64_t>>> cases = {
        {Json::array({{{"id", 12}}}), 12},
        {Json::array({{{"id", "12"}}}), 12},
        {Json::array({{{"id", 12.0}}}), std::nullopt},
        {Json::array({{{"id", "abc"}}}), std::nullopt},
        {Json::array(), std::nullopt},
        {Json::array({"12", {{"id", 3}}}), std::nullopt},
    };
    for (const auto& [tenants, expected] : cases)
        EXPECT_EQ(LoginResponse::fromJson({{"tenants", tenants}}).tenantId, expected) << tenants.dump();
    EXPECT_EQ(LoginResponse::fromJson(Json::object()).tenantId, std::nullopt);
    // These braces build a map, not a list, and that throws instead of giving no tenant.
    EXPECT_THROW(LoginResponse::fromJson({{"tenants", {{"id", 12}}}}), RecordError);
}

TEST(LoginResponse, DeviceUuidAndUser)
{
    // The nested device wins over the root key.
    const auto both = LoginResponse::fromJson({{"device_uuid", "root"}, {"device", {{"uuid", "inner"}}}});
    EXPECT_EQ(both.deviceUuid, "inner");
    EXPECT_EQ(LoginResponse::fromJson({{"device", {{"device_uuid", "d2"}}}}).deviceUuid, "d2");
    EXPECT_EQ(LoginResponse::fromJson({{"device", "x"}, {"device_uuid", "root"}}).deviceUuid, "root");
    EXPECT_EQ(LoginResponse::fromJson(Json::object()).deviceUuid, std::nullopt);

    EXPECT_EQ(LoginResponse::fromJson({{"user", {{"email", "a@b.test"}}}}).user.email, "a@b.test");
    EXPECT_EQ(LoginResponse::fromJson({{"user", "a@b.test"}}).user.email, "");
}

} // namespace
