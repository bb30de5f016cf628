#include "ui/mnemonic_text.h"

#include "widgets/sidebar.h"

#include <gtest/gtest.h>

#include <QKeySequence>
#include <QToolButton>

// A label with "&" shows as written: no keyboard mark, so no underscore
// ("Compte & Sync" read as "Compte _Sync"), on the sidebar's entries too.
TEST(MnemonicText, LabelsShowAsWritten)
{
    EXPECT_EQ(asPlainButtonText("Compte & Sync"), "Compte && Sync");
    EXPECT_TRUE(QKeySequence::mnemonic(asPlainButtonText("Compte & Sync")).isEmpty());
    EXPECT_FALSE(QKeySequence::mnemonic("Compte & Sync").isEmpty()) << "the fault this guards against";

    Sidebar sidebar(Sidebar::Params{std::nullopt, {}, true});
    for (QToolButton* item : sidebar.findChildren<QToolButton*>("sidebarItem"))
        EXPECT_TRUE(QKeySequence::mnemonic(item->text()).isEmpty()) << item->text().toStdString();
}
