/*
 * Prepares the state that service tests share. The repository set-up runs first, then the server
 * address is pointed at this test's own fake, and last a session with a token is saved. Tests
 * switch to guest or offline afterwards.
 */
#pragma once

#include "core/network/server_address.h"
#include "core/session/session_manager.h"
#include "repositories/repository_fixture.h"
#include "support/fake_back_office.h"
#include "support/fake_business_replies.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_feedback.h"

// A signed-in account whose server is a fake back office, over a local
// database the test fills directly.
class BusinessServiceTest : public RepositoryTest {
public:
    using Reply = FakeBackOffice::Reply;

    void SetUp() override
    {
        RepositoryTest::SetUp();
        ServerAddress::setOriginForTesting(server.origin());
        testsupport::awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    }

    static void setGuest() { SessionManager::setGuest(true); }
    // Changes only the reported connectivity; the fake server itself keeps running.
    void setOffline() { connectivity->change(false); }

    static qint64 snapshotCount(const char* key)
    {
        return integer("SELECT COUNT(*) FROM trc_page_snapshots WHERE snapshot_key = ?", sqlArgs(std::string(key)));
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    RecordingFeedback feedback;
};
