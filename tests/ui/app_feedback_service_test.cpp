#include "ui/app_feedback_service.h"

#include "core/feedback/feedback_service.h"
#include "core/sync/sync_event_bus.h"
#include "shell/main_window.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/app_toast.h"
#include "ui/eliding_label.h"
#include "ui/navigation_stack.h"
#include "ui/navigator_key.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using testsupport::advanceTimers;

namespace {

struct AppFeedbackServiceTest : ::testing::Test {
    AppFeedbackServiceTest()
    {
        AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
        window.show();
    }

    AppOverlay& overlay() { return window.navigator()->overlay(); }

    QList<AppFeedbackOverlay*> shown(const QString& objectName)
    {
        QList<AppFeedbackOverlay*> result;
        for (QWidget* entry : overlay().entries()) {
            auto* card = qobject_cast<AppFeedbackOverlay*>(entry);
            if (card != nullptr && card->objectName() == objectName)
                result.append(card);
        }
        return result;
    }

    static QString textOf(const AppFeedbackOverlay* card)
    {
        return card->findChild<ElidingLabel*>(QStringLiteral("feedbackMessage"))->fullText();
    }

    FakeClock clock;
    AppFeedbackService& service = AppFeedbackService::instance();
    MainWindow window;
};

} // namespace

// One card at a time: the second replaces the first at once and stays 3 s.
TEST_F(AppFeedbackServiceTest, SecondSuccessReplacesTheFirstAndStaysThreeSeconds)
{
    service.showSuccess(nullptr, QStringLiteral("Client enregistre."));
    advanceTimers(clock, 1000ms);
    service.showSuccess(nullptr, QStringLiteral("Produit enregistre."));
    auto cards = shown("feedbackCard");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(textOf(cards[0]), "Produit enregistre.");
    EXPECT_EQ(service.currentCard(), cards[0]);

    advanceTimers(clock, 2999ms);
    EXPECT_FALSE(cards[0]->isDismissing());
    advanceTimers(clock, 1ms);
    EXPECT_TRUE(cards[0]->isDismissing());
    advanceTimers(clock, AppFeedbackOverlay::kAppearDuration);
    EXPECT_TRUE(shown("feedbackCard").isEmpty());
    EXPECT_EQ(service.currentCard(), nullptr);
}

// An error card shows the translated sentence, for 6 s by default.
TEST_F(AppFeedbackServiceTest, ErrorCardIsTranslatedAndStaysSixSeconds)
{
    service.showError(nullptr, QStringLiteral("HTTP 401 Unauthorized"));
    auto cards = shown("feedbackCard");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(textOf(cards[0]), "Votre session a expire.");
    EXPECT_EQ(cards[0]->type(), FeedbackType::error);
    advanceTimers(clock, 5999ms);
    EXPECT_FALSE(cards[0]->isDismissing());
    advanceTimers(clock, 1ms);
    EXPECT_TRUE(cards[0]->isDismissing());

    service.showError(nullptr, std::runtime_error("POST /api/v1/x timeout"), 4000ms);
    cards = shown("feedbackCard");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(textOf(cards[0]), "Une erreur est survenue.");
    advanceTimers(clock, 4000ms);
    EXPECT_TRUE(cards[0]->isDismissing());
}

// Toasts stack, cards never remove them, and a toast without duration goes after 3 s whatever its type.
TEST_F(AppFeedbackServiceTest, ToastsStackAndGoAfterThreeSeconds)
{
    service.showToast(nullptr, QStringLiteral("Choisissez une caisse."), FeedbackType::warning);
    service.showToast(nullptr, QStringLiteral("Synchronisation..."), FeedbackType::sync);
    service.showSuccess(nullptr, QStringLiteral("Fait."));
    EXPECT_EQ(shown("feedbackToast").size(), 2);
    EXPECT_EQ(shown("feedbackCard").size(), 1);
    // Stacked, not on top of each other.
    const auto toasts = shown("feedbackToast");
    EXPECT_FALSE(toasts[0]->geometry().intersects(toasts[1]->geometry()));

    advanceTimers(clock, 2999ms);
    EXPECT_EQ(shown("feedbackToast").size(), 2);
    advanceTimers(clock, 1ms);
    EXPECT_TRUE(shown("feedbackToast").isEmpty());
}

// The offline notice: never removed by time, stacks when shown twice, "Reessayer" runs the probe and
// removes only its own toast; "Connexion retablie" does not remove it.
TEST_F(AppFeedbackServiceTest, PersistentOfflineToast)
{
    int probes = 0;
    FeedbackService::instance().showPersistentSyncError([&probes] { ++probes; });
    FeedbackService::instance().showPersistentSyncError([&probes] { ++probes; });
    FeedbackService::instance().showSuccess(QStringLiteral("Connexion retablie"));
    auto toasts = shown("feedbackToast");
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(textOf(toasts[0]), "Serveur injoignable  mode hors-ligne active");
    EXPECT_EQ(toasts[0]->type(), FeedbackType::sync);
    EXPECT_EQ(textOf(shown("feedbackCard").value(0)), "Connexion retablie");

    advanceTimers(clock, std::chrono::hours(24 * 400));
    EXPECT_EQ(shown("feedbackToast").size(), 2);
    EXPECT_TRUE(shown("feedbackCard").isEmpty());

    auto* retry = toasts[1]->findChild<QPushButton*>(QStringLiteral("feedbackActionButton"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Reessayer");
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(probes, 1);
    advanceTimers(clock, AppFeedbackOverlay::kAppearDuration);
    toasts = shown("feedbackToast");
    ASSERT_EQ(toasts.size(), 1);
}

// A toast action without a label is "OK".
TEST_F(AppFeedbackServiceTest, ActionWithoutLabelIsOk)
{
    service.showToast(nullptr, QStringLiteral("x"), FeedbackType::info, FeedbackCardOptions{{}, [] {}, {}, false});
    auto* button = shown("feedbackToast").value(0)->findChild<QPushButton*>("feedbackActionButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "OK");
}

// Texts from users or the server are shown as plain text, never as markup.
TEST_F(AppFeedbackServiceTest, MessagesArePlainText)
{
    const QString markup = QStringLiteral("<b>Client</b> <img src='x'> &amp;");
    service.showToast(nullptr, markup, FeedbackType::info);
    auto* label = shown("feedbackToast").value(0)->findChild<ElidingLabel*>("feedbackMessage");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->fullText(), markup);
}

// Sync error events reach the screen as translated error cards.
TEST_F(AppFeedbackServiceTest, SyncErrorEventBecomesACard)
{
    FeedbackService::instance();
    SyncEventBus::publish(SyncEvent{QStringLiteral("error"), Json::object()});
    testsupport::flushEvents();
    auto cards = shown("feedbackCard");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(textOf(cards[0]), "Une erreur est survenue.");
    advanceTimers(clock, 3999ms);
    EXPECT_FALSE(cards[0]->isDismissing());
    advanceTimers(clock, 1ms);
    EXPECT_TRUE(cards[0]->isDismissing());
}

// The card shown through the core interface uses the same service.
TEST_F(AppFeedbackServiceTest, InstalledAsTheCoreFeedback)
{
    EXPECT_EQ(&UserFeedback::instance(), static_cast<UserFeedback*>(&service));
    feedback::showSuccess(QStringLiteral("Deconnecte"));
    EXPECT_EQ(textOf(shown("feedbackCard").value(0)), "Deconnecte");
}

// A card asked for before the root stack exists is shown once it does.
TEST(AppFeedbackService, CardWaitsForTheRootStack)
{
    FakeClock clock;
    AppFeedbackService::instance().showSuccess(nullptr, QStringLiteral("Bienvenue"));
    testsupport::flushEvents();
    MainWindow window;
    testsupport::flushEvents();
    const auto entries = window.navigator()->overlay().entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(qobject_cast<AppFeedbackOverlay*>(entries[0])->message(), "Bienvenue");
}

// Without any window: toasts print the overlay line, the offline notice its own line.
TEST(AppFeedbackService, WithoutWindowPrints)
{
    ConsoleCapture console;
    AppFeedbackService::instance();
    FeedbackService::instance().showPersistentSyncError([] {});
    AppFeedbackService::instance().showToast(nullptr, QStringLiteral("x"), FeedbackType::warning);
    EXPECT_EQ(AppToast::show(nullptr, QStringLiteral("y"), FeedbackType::info), nullptr);
    EXPECT_TRUE(console.contains("PERSISTENT_SYNC_ERROR: Serveur injoignable  mode hors-ligne active"));
    EXPECT_EQ(console.lines().count("AppToast: OVERLAY_NOT_FOUND"), 2);
}

// Destroying the service gives the core its console fallback back.
TEST(AppFeedbackService, UninstallsOnDestruction)
{
    auto service = std::make_unique<AppFeedbackService>();
    EXPECT_EQ(&UserFeedback::instance(), static_cast<UserFeedback*>(service.get()));
    service.reset();
    ConsoleCapture console;
    UserFeedback::instance().showToast(QStringLiteral("x"), FeedbackType::info);
    EXPECT_TRUE(console.contains("AppToast: OVERLAY_NOT_FOUND"));
}

// showInfo is a success card in the asking screen's overlay.
TEST_F(AppFeedbackServiceTest, InfoIsASuccessCard)
{
    service.showInfo(window.navigator()->currentPage(), QStringLiteral("Aucune vente aujourd'hui."));
    auto cards = shown("feedbackCard");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0]->type(), FeedbackType::success);
    advanceTimers(clock, 3000ms);
    EXPECT_TRUE(cards[0]->isDismissing());
}
