/*
 * Puts a BusyLayer over a widget with one button and clicks at the button's place while busy and
 * again afterwards, expecting just the second click to count.
 */
#include "widgets/busy_layer.h"

#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// While busy, a click on the covered widget's button never reaches it; the
// layer follows the covered widget's size.
TEST(BusyLayerTest, TakesThePointerWhileBusy)
{
    QWidget covered;
    auto* column = new QVBoxLayout(&covered);
    auto* button = new QPushButton("Go");
    column->addWidget(button);
    auto* layer = new BusyLayer(&covered, 0.08);
    covered.resize(300, 200);
    covered.show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

    layer->setBusy(true);
    covered.resize(400, 260);
    testsupport::flushEvents();
    EXPECT_EQ(layer->geometry(), covered.rect());
    // QTest delivers a click to the widget it is given, so aiming at the button would bypass the
    // layer; childAt finds the widget a real pointer would hit.
    QWidget* hit = covered.childAt(button->geometry().center());
    EXPECT_EQ(hit != nullptr && (hit == layer || layer->isAncestorOf(hit)), true);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&covered, button->geometry().center()));
    EXPECT_EQ(clicks, 0);

    layer->setBusy(false);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

} // namespace
