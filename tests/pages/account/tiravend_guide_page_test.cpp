/*
 * Checks the guide page from four sides: the chapter records against the cards built from them,
 * the screenshot layout at the width where it changes, the links it opens, and the routes and keys
 * that build it. Most tests create the page alone and find its parts by object name, so renaming a
 * widget breaks them. The layout test needs a MainWindow because the window's width decides there.
 * The link tests install a BrowserStub first and then read the addresses it recorded.
 */
#include "pages/account/tiravend_guide_page.h"

#include "core/values/support_contact_settings.h"
#include "shell/main_window.h"
#include "shell/shell_screens.h"
#include "support/await_task.h"
#include "support/browser_stub.h"
#include "support/timer_driver.h"
#include "ui/app_routes.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/route_table.h"
#include "widgets/ordamontex_layout.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <memory>

namespace {

// Searches below one chapter, at any depth, and returns null when that chapter has no box for the
// file. The chapter itself must not be null.
QWidget* imageBox(const QWidget* chapter, const QString& fileName)
{
    return chapter->findChild<QWidget*>("guideImage_" + fileName);
}

TEST(TiravendGuidePageTest, FourteenChaptersWithTheirStepsAndNotes)
{
    const QStringList titles = {"Cycle complet d’utilisation", "Installation Android et ordinateur",
                                "Compte local et compte vérifié", "Navigation et raccourcis", "Produits et stock",
                                "Clients", "Vente POS et encaissement", "Ventes, tickets et factures",
                                "Caisses et mouvements", "Dépenses et catégories", "Assistant IA et discussions",
                                "Synchronisation et sauvegarde", "Profil, paramètres et assistance", "Fin de journée"};
    // These are chapter numbers counted from 1, not list indexes: 3 stands for titles[2], "Compte
    // local et compte vérifié". A chapter outside the set must have exactly four steps.
    const QSet<int> fiveSteps = {1, 3, 11};
    const QSet<int> withoutNote = {4, 6, 8, 9, 10, 13};
    TiravendGuidePage page;
    const auto& sections = TiravendGuidePage::sections();
    // Has to stop the test on a mismatch, since the loop indexes titles, which holds 14 entries,
    // by the position in sections.
    ASSERT_EQ(sections.size(), 14);
    for (int i = 0; i < sections.size(); ++i) {
        const int number = i + 1;
        const GuideSectionData& section = sections[i];
        EXPECT_EQ(section.number, QString::number(number));
        EXPECT_EQ(section.title, titles[i]);
        EXPECT_EQ(section.steps.size(), fiveSteps.contains(number) ? 5 : 4) << number;
        EXPECT_EQ(section.note.has_value(), !withoutNote.contains(number)) << number;

        // The card shows what the record holds.
        auto* chapter = page.findChild<QWidget*>("guideChapter_" + section.number);
        ASSERT_NE(chapter, nullptr) << number;
        EXPECT_EQ(chapter->findChild<QLabel*>("chapterTitle")->text(), section.title);
        EXPECT_EQ(chapter->findChildren<QLabel*>("stepText").size(), section.steps.size());
        // findChild also returns hidden widgets, so a chapter without a note must have no note
        // widget at all; hiding it is not enough.
        EXPECT_EQ(chapter->findChild<QWidget*>("chapterNote") != nullptr, section.note.has_value()) << number;
    }
    EXPECT_EQ(sections[0].note, "Ce guide couvre toute l’utilisation quotidienne, pas seulement l’installation.");
    EXPECT_EQ(sections[13].summary, "Contrôler ventes, dépenses, caisse et stock avant de fermer.");
}

// The window's width decides: stacked at 700, side by side at 701.
TEST(TiravendGuidePageTest, ScreenshotsSideBySideOnlyAbove700)
{
    MainWindow window;
    auto* page = new TiravendGuidePage;
    testsupport::startTask(window.navigator()->push(page, QStringLiteral("guides")));
    window.show();
    // Chapter 5 holds two screenshots, which the comparison of positions needs.
    auto* chapter = page->findChild<QWidget*>("guideChapter_5");
    // The second 700 checks the way back from side by side to stacked, not only the first switch.
    for (const auto& [width, sideBySide] : {std::pair{700, false}, std::pair{701, true}, std::pair{700, false}}) {
        window.resize(width, 800);
        // The resize takes effect through events; positions read before they are handled could
        // still belong to the previous width.
        testsupport::flushEvents();
        EXPECT_EQ(page->imagesSideBySide(), sideBySide) << width;
        const QWidget* first = imageBox(chapter, "cycle-products.webp");
        const QWidget* second = imageBox(chapter, "cycle-product-form.webp");
        // Equal y positions mean one row. When stacked, the two boxes must differ in y, while
        // their height stays the same in both layouts.
        EXPECT_EQ(first->y() == second->y(), sideBySide) << width;
        EXPECT_EQ(first->height(), TiravendGuidePage::kChapterImageHeight);
    }
}

TEST(TiravendGuidePageTest, MissingScreenshotShowsTheFallback)
{
    TiravendGuidePage page;
    // The box is there even when its picture is not; the fallback label sits inside it.
    const QWidget* box = imageBox(page.findChild<QWidget*>("guideChapter_11"), "cycle-assistant-chat.webp");
    ASSERT_NE(box, nullptr);
    const auto* fallback = box->findChild<QLabel*>("missingCapture");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->text(), "Capture indisponible");
}

// Each link control hands its address, and only that one, to the URL opener.
TEST(TiravendGuidePageTest, LinkButtonsOpenTheirAddress)
{
    BrowserStub& browser = BrowserStub::install();
    TiravendGuidePage page;
    // findChild matches type and name together, so the tool button and the push buttons are looked
    // up by their own types and then clicked through their common base class.
    const std::vector<std::pair<QAbstractButton*, QUrl>> cases = {
        {page.findChild<QToolButton*>("onlineGuideAction"), SupportContactSettings::guideUrl()},
        {page.findChild<QPushButton*>("heroOnlineGuideButton"), SupportContactSettings::guideUrl()},
        {page.findChild<QPushButton*>("downloadButton"), SupportContactSettings::downloadsUrl()},
        {page.findChild<QPushButton*>("manualButton"), SupportContactSettings::manualUrl()},
        {page.findChild<QPushButton*>("mailButton"), QUrl("mailto:" + SupportContactSettings::email)},
        {page.findChild<QPushButton*>("messagingButton"),
         QUrl(SupportContactSettings::messagingWebHost + "/" + SupportContactSettings::phoneDigits)},
    };
    for (const auto& [button, url] : cases) {
        ASSERT_NE(button, nullptr) << url.toString().toStdString();
        // Without the reset, the second case would compare the addresses of two clicks with a list
        // of one.
        browser.opened.clear();
        button->click();
        EXPECT_EQ(browser.opened, std::vector<QUrl>{url}) << url.toString().toStdString();
    }
    EXPECT_EQ(page.findChild<QLabel*>("supportContactLine")->text(),
              SupportContactSettings::email + "  " + SupportContactSettings::phoneDisplay);
}

// A refusing platform is not reported and breaks nothing.
TEST(TiravendGuidePageTest, RefusedLinkIsIgnored)
{
    BrowserStub& browser = BrowserStub::install(false);
    TiravendGuidePage page;
    page.findChild<QPushButton*>("manualButton")->click();
    // The stub records the attempt even when it refuses, so one entry shows that the click did
    // reach the opener.
    EXPECT_EQ(browser.opened.size(), 1u);
}

TEST(TiravendGuidePageTest, EveryNamedRouteAndBothKeysOpenTheGuide)
{
    // Has to run before the builds below, which look their screens up in the registries.
    registerShellScreens();
    for (const QString& route : {AppRoutes::guideTiravend, AppRoutes::tiravendGuide, AppRoutes::guideInstallation,
                                 AppRoutes::guideEtInstallation, AppRoutes::installationGuide}) {
        // The pointer owns the built screen, so each one is deleted before the next is created.
        std::unique_ptr<QWidget> screen(RouteTable::instance().build(route));
        EXPECT_NE(qobject_cast<TiravendGuidePage*>(screen.get()), nullptr) << route.toStdString();
    }
    for (const QString& key : {QStringLiteral("guide"), QStringLiteral("guides")}) {
        const auto& entries = OrdamontexLayout::routeEntries();
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&key](const OrdamontexLayout::RouteEntry& e) { return e.routeKey == key; });
        ASSERT_NE(entry, entries.end()) << key.toStdString();
        // The route key is only the way to the layout entry; the registry is asked with the
        // entry's own screenKey, so a wrong link between the two fails here as well.
        std::unique_ptr<QWidget> screen(RouteKeyRegistry::instance().build(entry->screenKey, {}));
        EXPECT_NE(qobject_cast<TiravendGuidePage*>(screen.get()), nullptr) << key.toStdString();
    }
    for (const auto& [key, type] : {std::pair{QStringLiteral("sandbox"), "SandboxPage"},
                                    std::pair{QStringLiteral("go-real"), "GoRealWorkspacePage"}}) {
        std::unique_ptr<QWidget> screen(RouteKeyRegistry::instance().build(key, {}));
        ASSERT_NE(screen, nullptr) << key.toStdString();
        // Comparing the class name spares including both page headers. It relies on each class
        // having its own Q_OBJECT, since className() would otherwise give the name of a base
        // class.
        EXPECT_STREQ(screen->metaObject()->className(), type);
    }
}

} // namespace
