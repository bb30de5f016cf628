/*
 * Checks the sidebar through its static helpers and through built widgets, whose children are
 * found by object name, then read or clicked. A sidebar is built from the current route, a
 * callback for chosen routes and the online flag. Guest mode and the local account are shared by
 * the whole process, so the profile test sets or loads them before it builds the sidebars that
 * depend on them.
 */
#include "widgets/sidebar.h"

#include "core/auth/local_account_service.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "ui/account_status_text.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

using testsupport::awaitTask;
using testsupport::flushEvents;

namespace {

// Flattens the groups in order and drops the limits between them; the headings are compared
// separately.
QStringList keysOf(const QList<Sidebar::Group>& groups)
{
    QStringList keys;
    for (const Sidebar::Group& group : groups) {
        for (const Sidebar::Item& item : group.items)
            keys.append(item.routeKey);
    }
    return keys;
}

// Four headings and eighteen entries, in order, drawn as listed.
TEST(Sidebar, HeadingsAndEntriesInOrder)
{
    const QStringList expectedKeys = {"dashboard", "pos", "produits", "factures", "caisses", "mouvements-caisse",
                                      "rapports-operations", "stocks", "clients", "depense-categories", "depenses",
                                      "account-status", "go-real", "backup-restore", "support", "guides", "sandbox",
                                      "settings"};
    EXPECT_EQ(keysOf(Sidebar::groups()), expectedKeys);

    Sidebar sidebar(Sidebar::Params{std::nullopt, {}, true});
    // findChildren follows the order of children in the object tree, so the lists below also check
    // the order in which the widgets were added.
    QStringList headings;
    for (QLabel* label : sidebar.findChildren<QLabel*>("sidebarHeading"))
        headings.append(label->text());
    EXPECT_EQ(headings, (QStringList{"PRINCIPAL", "VENTES & CAISSE", "STOCK & GESTION", "SYSTEME"}));
    QStringList drawn;
    QStringList labels;
    for (QToolButton* item : sidebar.findChildren<QToolButton*>("sidebarItem")) {
        drawn.append(item->property("routeKey").toString());
        labels.append(item->text());
        EXPECT_FALSE(item->property("active").toBool());
    }
    EXPECT_EQ(drawn, expectedKeys);
    EXPECT_EQ(labels.first(), "Accueil");
    EXPECT_EQ(labels.last(), "Parametres");
    EXPECT_EQ(sidebar.findChild<QLabel*>("moduleTitle")->text(), "TiraVend POS");
}

TEST(Sidebar, InitialsVersionLabelAndModuleCard)
{
    // Several words give the first letters of the first two, so "Point de vente" is PD, not PV; a
    // single word gives up to two letters; a blank name gives the fallback passed as second
    // argument.
    const std::pair<const char*, const char*> initials[] = {
        {"Utilisateur invite", "UI"}, {"Utilisateur TiraVend", "UT"}, {"Point de vente", "PD"},
        {"abc", "AB"}, {"a", "A"}, {"   ", "US"}, {"", "US"},
    };
    for (const auto& [label, expected] : initials)
        EXPECT_EQ(Sidebar::initials(label, "US"), expected) << label;

    // Both parts are trimmed. A blank build drops the plus sign too, while a blank version
    // discards the build, so "42" is not shown alone.
    EXPECT_EQ(formatSidebarVersionLabel("10.3.0", "42"), "v10.3.0+42");
    EXPECT_EQ(formatSidebarVersionLabel(" 10.3.0 ", "  "), "v10.3.0");
    EXPECT_EQ(formatSidebarVersionLabel("  ", "42"), "version inconnue");

    EXPECT_EQ(Sidebar::moduleTitle(std::nullopt), "TiraVend POS");
    EXPECT_EQ(Sidebar::moduleTitle(QString("guide")), "Guide TiraVend");
    // An upper-case route is accepted, and an unknown one gets the same title as no route.
    EXPECT_EQ(Sidebar::moduleTitle(QString("POS")), "Caisse / Vente");
    EXPECT_EQ(Sidebar::moduleTitle(QString("inconnu")), "TiraVend POS");
    EXPECT_EQ(Sidebar::moduleIcon(std::nullopt), LineIcon::appsGrid);
    EXPECT_EQ(Sidebar::moduleIcon(QString("stocks")), LineIcon::warehouse);

    // "guide" highlights no entry: the entry's key is "guides".
    Sidebar sidebar(Sidebar::Params{QString("guide"), {}, true});
    for (QToolButton* item : sidebar.findChildren<QToolButton*>("sidebarItem"))
        EXPECT_FALSE(item->property("active").toBool()) << item->text().toStdString();
    Sidebar onPos(Sidebar::Params{QString("pos"), {}, true});
    // Counting fails both when nothing is highlighted and when two entries are.
    int active = 0;
    for (QToolButton* item : onPos.findChildren<QToolButton*>("sidebarItem"))
        active += item->property("active").toBool() ? 1 : 0;
    EXPECT_EQ(active, 1);
}

// Labels by mode: guest, then a user offline and online, with the default
// business name of the billing settings.
TEST(Sidebar, ProfileAndCommerceLabels)
{
    SessionManager::setGuest(true);
    {
        // The online flag is true here, yet the guest wording is expected: guest mode wins over
        // the connection state.
        Sidebar sidebar(Sidebar::Params{std::nullopt, {}, true});
        EXPECT_EQ(sidebar.userLabel(), "Utilisateur invite");
        EXPECT_EQ(sidebar.userRoleLabel(), "Mode local / invite");
        EXPECT_EQ(sidebar.findChild<QToolButton*>("sidebarExit")->toolTip(), "Se connecter");
    }
    SessionManager::setGuest(false);
    // The account's status, in words, wins over the connection words once the account is read.
    const QString status = awaitTask(LocalAccountService::instance().load()).status.trimmed();
    // The expected role follows the status just loaded, so the test holds with or without one: an
    // empty status leaves the connection words.
    const auto role = [&status](const char* connection) {
        return status.isEmpty() ? QString(connection) : accountStatusText(status);
    };
    Sidebar offline(Sidebar::Params{std::nullopt, {}, false});
    // Events are flushed before reading, because the account's words replace the connection words
    // only once the account is read.
    flushEvents();
    EXPECT_EQ(offline.userRoleLabel(), role("Travail hors ligne"));
    EXPECT_EQ(offline.statusText(), "Hors ligne");
    EXPECT_FALSE(offline.businessLabel().isEmpty());
    EXPECT_EQ(offline.findChild<QToolButton*>("sidebarExit")->toolTip(), "Sortie");
    Sidebar online(Sidebar::Params{std::nullopt, {}, true});
    flushEvents();
    EXPECT_EQ(online.userRoleLabel(), role("Connecte"));
    EXPECT_EQ(online.statusText(), "Donnees a jour");
}

// "Langue" and "Theme" open the settings; the module card goes to the dashboard.
TEST(Sidebar, ShortcutsAndModuleCardSelectRoutes)
{
    // Declared before the sidebar, whose callback holds a reference to it, so the list outlives
    // the widget.
    QStringList selected;
    Sidebar sidebar(Sidebar::Params{std::nullopt, [&selected](const QString& key) { selected.append(key); }, true});
    for (QToolButton* button : sidebar.findChildren<QToolButton*>("sidebarShortcut"))
        button->click();
    sidebar.findChild<QToolButton*>("moduleCard")->click();
    EXPECT_EQ(selected, (QStringList{"settings", "settings", "guides", "support", "dashboard"}));
}

} // namespace
