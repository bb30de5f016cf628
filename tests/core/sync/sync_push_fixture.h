/*
 * Gives push tests a signed-in session whose requests go to a fake back office, with a queue they
 * fill row by row. Rows go in through the queue helper, the engine pushes them in a single round
 * or a driven task, and the tests read back row states and published events. The bus, the engine
 * and the session are shared by the whole process, so set-up points them at this test's own fakes.
 */
#pragma once

#include "core/network/server_address.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_event_bus.h"
#include "core/sync_engine/sync_engine.h"
#include "core/utils/clock.h"
#include "core/utils/clock_timer.h"
#include "support/diagnostic_log.h"
#include "support/fake_back_office.h"
#include "support/fake_sync_server.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_feedback.h"
#include "support/sync_queue_fixture.h"
#include "support/timer_driver.h"

#include <QObject>

#include <chrono>

// A queue on a fake clock, a server session, and the fake back office's push
// endpoint; records the sync events published.
class SyncPushTest : public SyncQueueTest {
protected:
    void SetUp() override
    {
        SyncQueueTest::SetUp();
        ServerAddress::setOriginForTesting(office.origin());
        testsupport::awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
        // The bus outlives the test, so the connection hangs on a context object: once that is
        // destroyed, the lambda can no longer reach a dead fixture.
        QObject::connect(&SyncEventBus::instance(), &SyncEventBus::eventPublished, &m_context,
                         [this](const SyncEvent& event) { events.push_back(event); });
    }

    static SyncEngine& engine() { return SyncEngine::instance(); }

    Json round() { return testsupport::awaitTask(engine()._processPending(), std::chrono::seconds(60)); }

    // Runs the task, moving the fake clock over the pauses between rounds
    // (short timers only: request time-outs keep their real course).
    template <typename T>
    T drive(QCoro::Task<T> task)
    {
        auto pending = testsupport::startTask(std::move(task));
        // With the clock at 5000, a deadline of 5400 is due and the clock jumps 400 ms; one of
        // 35000 is left alone, so the loop waits in real time.
        const auto shortTimerDue = [] {
            const auto next = ClockTimer::nextDeadlineMs();
            return next && *next - Clock::instance().monotonicMs() <= 1000;
        };
        for (int spins = 0; !pending.done() && spins < 100000; ++spins) {
            testsupport::waitUntil([&] { return pending.done() || shortTimerDue(); }, std::chrono::seconds(60));
            if (!pending.done() && shortTimerDue())
                testsupport::advanceTimers(m_clock, std::chrono::milliseconds(*ClockTimer::nextDeadlineMs()
                                                                             - Clock::instance().monotonicMs()));
        }
        return pending.result();
    }

    static void queue(const std::string& id, const std::string& type, Json payload, std::optional<std::string> uuid,
                      std::string createdAt = "2026-01-01T00:00:00.000Z", std::string action = "create")
    {
        QueueRow row;
        row.id = id;
        row.type = type;
        row.action = action;
        row.localId = "local-" + id;
        row.entityUuid = uuid;
        row.payload = payload.dump();
        row.createdAt = createdAt;
        putQueueRow(row);
    }

    static std::string status(const std::string& id) { return queueRow(id).at("status").get<std::string>(); }

    std::vector<std::string> errorMessages()
    {
        // Pending events are delivered first, so errors published late are counted too.
        testsupport::flushEvents();
        std::vector<std::string> out;
        for (const SyncEvent& event : events) {
            if (event.type == QLatin1String("error"))
                out.push_back(event.data.value("message", ""));
        }
        return out;
    }

    InMemorySecretStore secrets;
    RecordingFeedback feedback;
    FakeBackOffice office;
    // Built from the office, so it must stay declared after it.
    FakeSyncServer server{office};
    std::vector<SyncEvent> events;

private:
    // Declared last, hence destroyed first, before the events the lambda writes to.
    QObject m_context;
};
