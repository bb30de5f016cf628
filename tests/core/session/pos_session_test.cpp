/*
 * Checks how PosSession settles which register is selected, from a UUID kept in PreferencesStore
 * or from a Caisse handed to it. The tests prepare the preference or the register source, run the
 * coroutines to their end with awaitTask, then read the static accessors. PosSession and
 * PreferencesStore::instance() are shared by the whole process, so a stored UUID has to be in
 * place before init() runs.
 */
#include "core/session/pos_session.h"

#include "core/platform/preferences_store.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

Caisse registerWith(std::int64_t id, std::optional<std::string> uuid)
{
    Caisse caisse;
    caisse.id = id;
    caisse.caisseUuid = std::move(uuid);
    return caisse;
}

TEST(PosSession, UuidAloneWorksUntilTheRegisterArrives)
{
    int loads = 0;
    std::vector<Caisse> known;
    // The list is captured by reference, so filling it later changes what the next load returns.
    PosSession::setCaisseSource([&]() -> QCoro::Task<std::vector<Caisse>> {
        ++loads;
        co_return known;
    });
    PreferencesStore::instance().setString("pos_selected_caisse_uuid", "u-1");

    awaitTask(PosSession::init());
    EXPECT_FALSE(PosSession::caisse().has_value());
    EXPECT_EQ(PosSession::caisseUuid(), "u-1");
    EXPECT_FALSE(PosSession::isInitializing());

    // After a pull brings the register, a new init selects it.
    known = {registerWith(4, "u-1")};
    awaitTask(PosSession::init());
    ASSERT_TRUE(PosSession::caisse().has_value());
    EXPECT_EQ(PosSession::caisse()->id, 4);
    EXPECT_FALSE(PosSession::persistedCaisseUuid().has_value());

    // Already selected: the registers are not read again.
    awaitTask(PosSession::init());
    // Three init() calls give two loads: the first got an empty list, the second found register 4,
    // and the third stopped before calling the source.
    EXPECT_EQ(loads, 2);
}

TEST(PosSession, RegisterWithEmptyUuidIsNotSet)
{
    PreferencesStore::instance().setString("pos_selected_caisse_uuid", "u-1");
    awaitTask(PosSession::init());
    awaitTask(PosSession::setCaisseAsync(registerWith(1, "")));
    // The persisted UUID does not stand in for a selected register without one.
    EXPECT_EQ(PosSession::persistedCaisseUuid(), "u-1");
    EXPECT_THROW(
        {
            try {
                PosSession::caisseUuid();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "CAISSE_NOT_SET");
                // Rethrown so that the outer EXPECT_THROW still sees it; swallowing it here would
                // fail the test.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(PreferencesStore::instance().contains("pos_selected_caisse_uuid"));
}

TEST(PosSession, SettingNothingKeepsTheSelectionAndClearRemovesIt)
{
    awaitTask(PosSession::setCaisseAsync(registerWith(2, "u-2")));
    awaitTask(PosSession::setCaisseAsync(std::nullopt));
    EXPECT_EQ(PosSession::caisseUuid(), "u-2");
    EXPECT_EQ(PreferencesStore::instance().getString("pos_selected_caisse_uuid"), "u-2");
    awaitTask(PosSession::clearAsync());
    EXPECT_THROW(PosSession::caisseUuid(), std::runtime_error);
    EXPECT_FALSE(PreferencesStore::instance().contains("pos_selected_caisse_uuid"));
}

TEST(PosSession, FailingRegisterSourceKeepsTheUuid)
{
    PosSession::setCaisseSource([]() -> QCoro::Task<std::vector<Caisse>> {
        throw std::runtime_error("db closed");
        // Not reached, but the keyword makes the lambda a coroutine, so the exception is carried
        // by the task and surfaces where it is awaited, not at the call.
        co_return {};
    });
    PreferencesStore::instance().setString("pos_selected_caisse_uuid", "u-3");
    awaitTask(PosSession::init());
    EXPECT_EQ(PosSession::caisseUuid(), "u-3");
    EXPECT_FALSE(PosSession::isInitializing());
}

} // namespace
