/*
 * Starts a Qt application, then runs the registered tests and returns their result as the exit
 * code.
 */
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char* argv[])
{
    // Qt picks its platform plugin while QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TiraVendTests"));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestEnvironmentListener);
    return RUN_ALL_TESTS();
}
