#include "core/feedback/feedback_service.h"

#include "core/sync/sync_event_bus.h"
#include "support/console_capture.h"
#include "support/recording_feedback.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// An empty message still says something; cards from this bridge stay 4 s.
TEST(FeedbackService, AutoErrorFillsAnEmptyMessage)
{
    RecordingFeedback recorder;
    FeedbackService::instance().showAutoError(QString());
    FeedbackService::instance().showAutoError(QStringLiteral("HTTP 401"));
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].kind, "error");
    EXPECT_EQ(recorder.calls[0].message, "Une erreur est survenue");
    EXPECT_EQ(recorder.calls[0].duration, 4000ms);
    EXPECT_EQ(recorder.calls[1].message, "HTTP 401");
}

// Sync error events become error cards; other events are ignored.
TEST(FeedbackService, ShowsSyncErrorEvents)
{
    RecordingFeedback recorder;
    FeedbackService::instance();
    SyncEventBus::publish(SyncEvent{QStringLiteral("sync_item_start"), Json{{"sync_id", 1}}});
    SyncEventBus::emitError(QStringLiteral("POS_BLOCKED_NO_CAISSE"), Json{{"local_id", 3}});
    SyncEventBus::publish(SyncEvent{QStringLiteral("error"), Json::object()});
    SyncEventBus::publish(SyncEvent{QStringLiteral("error"), Json{{"message", 12}}});
    SyncEventBus::publish(SyncEvent{QStringLiteral("error"), Json::array()});
    // Delivery comes after the publishing step.
    EXPECT_TRUE(recorder.calls.empty());
    testsupport::flushEvents();

    ASSERT_EQ(recorder.calls.size(), 4u);
    EXPECT_EQ(recorder.calls[0].message, "POS_BLOCKED_NO_CAISSE");
    EXPECT_EQ(recorder.calls[1].message, "Sync error");
    EXPECT_EQ(recorder.calls[2].message, "12");
    EXPECT_EQ(recorder.calls[3].message, "Sync error");
    for (const auto& call : recorder.calls) {
        EXPECT_EQ(call.kind, "error");
        EXPECT_EQ(call.duration, 4000ms);
    }
}

// Events published before the service exists are not replayed to it.
TEST(FeedbackService, EventsBeforeCreationAreLost)
{
    RecordingFeedback recorder;
    SyncEventBus::emitError(QStringLiteral("early"), Json::object());
    testsupport::flushEvents();
    FeedbackService::instance();
    testsupport::flushEvents();
    EXPECT_TRUE(recorder.calls.empty());
}

// The offline notice is one persistent sync toast with "Reessayer" running the probe.
TEST(FeedbackService, PersistentSyncErrorCarriesRetry)
{
    RecordingFeedback recorder;
    int probes = 0;
    FeedbackService::instance().showPersistentSyncError([&probes] { ++probes; });
    ASSERT_EQ(recorder.calls.size(), 1u);
    const auto& call = recorder.calls[0];
    EXPECT_EQ(call.kind, "persistent");
    EXPECT_EQ(call.message, "Serveur injoignable  mode hors-ligne active");
    EXPECT_EQ(call.type, FeedbackType::sync);
    EXPECT_EQ(call.actionLabel, "Reessayer");
    call.action();
    EXPECT_EQ(probes, 1);
}

// Without a window the notice goes to the console instead.
TEST(FeedbackService, PersistentSyncErrorWithoutWindowPrints)
{
    RecordingFeedback recorder;
    recorder.windowAvailable = false;
    ConsoleCapture console;
    FeedbackService::instance().showPersistentSyncError([] {});
    EXPECT_TRUE(console.contains("PERSISTENT_SYNC_ERROR: Serveur injoignable  mode hors-ligne active"));
}

// The free operations: 4 s errors, 3 s successes; only showAutoError makes the service.
TEST(FeedbackService, FreeOperations)
{
    RecordingFeedback recorder;
    feedback::showError(QStringLiteral("x"));
    feedback::showSuccess(QStringLiteral("Deconnecte"));
    feedback::showAutoError(QStringLiteral("y"));
    ASSERT_EQ(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[0].kind, "error");
    EXPECT_EQ(recorder.calls[0].duration, 4000ms);
    EXPECT_EQ(recorder.calls[1].kind, "success");
    EXPECT_EQ(recorder.calls[1].duration, 3000ms);
    EXPECT_EQ(recorder.calls[2].message, "y");
}

// With nothing installed the console fallback answers, with the same lines as a window without overlay.
TEST(UserFeedback, ConsoleFallback)
{
    ConsoleCapture console;
    FeedbackService::instance().showPersistentSyncError([] {});
    UserFeedback::instance().showToast(QStringLiteral("t"), FeedbackType::warning);
    UserFeedback::instance().showError(QStringLiteral("GET https://host/api/v1/x failed"));
    UserFeedback::instance().showLoader();
    UserFeedback::instance().hideLoader();
    EXPECT_TRUE(console.contains("PERSISTENT_SYNC_ERROR: Serveur injoignable  mode hors-ligne active"));
    EXPECT_TRUE(console.contains("AppToast: OVERLAY_NOT_FOUND"));
    // Errors are translated before printing: no address reaches the console.
    EXPECT_TRUE(console.contains("FEEDBACK error: Une erreur est survenue."));
    for (const QString& line : console.lines())
        EXPECT_FALSE(line.contains("https://")) << line.toStdString();
}

TEST(FeedbackType, TextFormAndDefaultTimes)
{
    EXPECT_EQ(feedbackTypeText(FeedbackType::sync), "FeedbackType.sync");
    EXPECT_EQ(defaultDisplayTime(FeedbackType::success), 3000ms);
    EXPECT_EQ(defaultDisplayTime(FeedbackType::error), 6000ms);
    EXPECT_EQ(defaultDisplayTime(FeedbackType::warning), 4500ms);
    EXPECT_EQ(defaultDisplayTime(FeedbackType::info), 3000ms);
    EXPECT_EQ(defaultDisplayTime(FeedbackType::sync), 4500ms);
}
