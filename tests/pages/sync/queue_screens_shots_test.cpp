/*
 * Opens the two queue screens in real windows and hands each window and its content widget to the
 * shot checks, first with nothing stored and then with a seeded queue and notice list. The seed
 * data mixes states, kinds and technical words so that many wordings appear in one picture. grab()
 * does the work for both page types: it builds a window, waits for the page to load and settle,
 * and checks the two images. The empty pass must come before the seeding, since the stored rows
 * stay for the rest of the test.
 */
#include "pages/sync/notifications_page.h"
#include "pages/sync/sync_status_page.h"

#include "core/platform/preferences_store.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/screen_shot.h"
#include "support/sync_queue_fixture.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"

#include <gtest/gtest.h>

#include <QDir>

#include <type_traits>

namespace {

// The queue and the preferences last for the whole test, while windows and pages are created anew
// for each shot.
class QueueScreensShots : public SyncQueueTest {
protected:
    void SetUp() override
    {
        SyncQueueTest::SetUp();
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    }

    // Covers failed, waiting, pending, given-up and confirmed rows; those without a status are
    // pending. The error texts are chosen to lead to different explanations on the cards.
    static void seedQueue()
    {
        putQueueRow({.id = "f1", .type = "sale", .entityUuid = "a", .status = "failed",
                     .createdAt = "2026-12-13T09:05:00.000Z", .lastError = "Validation error: x"});
        putQueueRow({.id = "w1", .type = "depense", .entityUuid = "b", .status = "waiting_dependency",
                     .createdAt = "2026-12-13T08:40:00.000Z", .lastError = "depense_category missing"});
        putQueueRow({.id = "w2", .type = "sale", .entityUuid = "c", .status = "waiting_dependency",
                     .createdAt = "2026-12-12T18:12:00.000Z", .lastError = "product not synced"});
        putQueueRow({.id = "p1", .type = "client", .entityUuid = "d", .createdAt = "2026-12-13T10:00:00.000Z"});
        putQueueRow({.id = "p2", .type = "stock_movement", .entityUuid = "e", .createdAt = "2026-12-13T07:30:00.000Z"});
        putQueueRow({.id = "ff", .type = "produit", .entityUuid = "g", .status = "failed_final",
                     .createdAt = "2026-12-11T16:00:00.000Z", .lastError = "waiting_explicit_server_ack"});
        putQueueRow({.id = "s1", .type = "caisse", .entityUuid = "h", .status = "synced"});
    }

    static void seedNotices()
    {
        // Listed newest first. Notice 2 carries raw technical words in its body, so the picture
        // shows the cleaned wording and its length.
        const Json list = Json::array({
            Json{{"id", 4}, {"title", "Vente synchronisee"}, {"body", "La vente T-0042 a ete confirmee."}, {"type", "success"},
                 {"time", "2026-12-13T09:05:00.000Z"}},
            Json{{"id", 3}, {"title", "Surabel a repondu"}, {"body", "Votre question sur les ventes a une reponse."},
                 {"type", "ai_reply"}, {"time", "2026-12-13T08:55:00.000Z"}},
            Json{{"id", 2}, {"title", "Erreur de synchronisation"},
                 {"body", "DatabaseException: sync_queue payload uuid invalide"}, {"type", "error"},
                 {"time", "2026-12-12T17:00:00.000Z"}},
            Json{{"id", 1}, {"title", "Message Surabel en attente"}, {"body", "Sera envoye au retour du reseau."},
                 {"type", "info"}, {"category", "ai_queued"}, {"time", "2026-12-12T16:00:00.000Z"}},
        });
        PreferencesStore::instance().setString(QStringLiteral("notifications"), QString::fromStdString(list.dump()));
    }

    // The cards are painted by a delegate: the checks see the labels around them.
    template <typename Page>
    void grab(const QString& name, int width)
    {
        // A window of its own for each shot keeps sizes and pages from affecting one another. It
        // is destroyed on return, and the pushed page goes with it.
        MainWindow window;
        window.resize(width, 900);
        window.show();
        auto* page = new Page();
        launchDetached(window.navigator()->push(page));
        testsupport::waitUntil([&] { return !page->isLoading(); });
        // The condition is never true, so this runs the event loop for the full 200 ms and lets
        // pending layout and painting finish. The result is ignored because running out of time is
        // expected.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
        const QString size = QString::number(width);
        testsupport::checkShot(window, name + "_" + size);
        // The page type picks the object name, so a third page type would need its own branch
        // here.
        const char* content = std::is_same_v<Page, SyncStatusPage> ? "syncStatusContent" : "notificationsContent";
        // `page` has a template-dependent type, on which findChild<...> would need the `template`
        // keyword. The cast to QWidget* avoids that.
        QWidget* shown = static_cast<QWidget*>(page)->findChild<QWidget*>(content);
        ASSERT_NE(shown, nullptr);
        // The content is checked on its own as well, since it can be taller than the 900 pixels of
        // the window.
        testsupport::checkShot(*shown, name + "_content_" + size);
    }
};

} // namespace

// Both queue screens, filled and empty, at 1280 and 700 wide: each shows its
// texts uncut (pictures into $TIRAVEND_SHOTS_DIR when set).
TEST_F(QueueScreensShots, GrabStates)
{
    for (const int width : {1280, 700}) {
        grab<SyncStatusPage>("sync_status_empty", width);
        grab<NotificationsPage>("notifications_empty", width);
    }
    // Seeded once: both widths and both pages read the same rows.
    seedQueue();
    seedNotices();
    for (const int width : {1280, 700}) {
        grab<SyncStatusPage>("sync_status_full", width);
        grab<NotificationsPage>("notifications_full", width);
    }
}
