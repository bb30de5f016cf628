#include "ui/qt_translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

// Qt's own dialogs speak French once the translations are installed; the
// number format does not change with them.
TEST(QtTranslations, QtDialogsInFrench)
{
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance()));
    EXPECT_TRUE(installQtTranslations(*QCoreApplication::instance())) << "a second call is harmless";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Annuler");
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Save As"), "Save As");
    EXPECT_EQ(QLocale().decimalPoint(), QLocale::system().decimalPoint()) << "formats are not touched";
}
