/*
 * Exercises the calculator sheet at two levels. The first tests build a PosCalculatorSheet
 * directly, feed it key strings through press() and read back display() and value(). The last one
 * opens it as a coroutine over a parent widget, finds the visible BottomSheet among the
 * application's top-level windows and closes it with a key or the close button. There the answer,
 * the callback count and the done flag are locals of the test that the detached coroutine writes
 * through pointers.
 */
#include "widgets/pos/pos_calculator_sheet.h"

#include "core/utils/async_task.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "widgets/pos/bottom_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QToolButton>

using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

const QString kTimes = QString::fromUtf8(PosCalculatorSheet::kMultiply);
const QString kBy = QString::fromUtf8(PosCalculatorSheet::kDivide);
const QString kBack = QString::fromUtf8(PosCalculatorSheet::kBackspace);

// The pointers refer to the caller's locals and are written after the co_await, so the caller has
// to wait for `done` before leaving its scope. `done` is set last: once it is true, `*answer`
// already holds the result.
QCoro::Task<> openCalculatorInto(QWidget* parent, double initial, std::optional<double>* answer, int* calls, bool* done)
{
    std::function<void(double)> count = [calls](double) { ++*calls; };
    *answer = co_await PosCalculatorSheet::open(parent, initial, count);
    *done = true;
}

// Passes over hidden sheets, so a sheet that has closed but still exists is not taken for a newly
// opened one. Null means no sheet is up yet, which is what the callers poll on.
BottomSheet* openCalculatorSheet()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* sheet = qobject_cast<BottomSheet*>(widget); sheet != nullptr && sheet->isVisible())
            return sheet;
    return nullptr;
}

} // namespace

// The starting value: shown formatted, and replaced by the first digit typed.
TEST(PosCalculatorSheetTest, StartingValue)
{
    // Whole amounts show no decimals and others show two, while zero and negatives both start at
    // "0". Were the 7 appended instead of replacing the start, 1500 would read "15007".
    const std::pair<double, const char*> cases[] = {{1500, "1500"}, {12.5, "12.50"}, {0, "0"}, {-4, "0"}};
    for (const auto& [initial, shown] : cases) {
        PosCalculatorSheet calculator(initial, {});
        EXPECT_EQ(calculator.display(), shown) << initial;
        calculator.press("7");
        EXPECT_EQ(calculator.display(), "7") << initial;
    }
}

// Key sequences from a fresh display: the display shown afterwards and the number it reads as.
TEST(PosCalculatorSheetTest, KeySequences)
{
    struct Case {
        QStringList keys;
        QString display;
        double value;
    };
    // Operators apply from left to right as they are typed: 2 + 3 + shows 5, then 4 = gives 9.
    // Dividing by zero leaves the left operand, so 5 stays 5. Results are formatted (3.50), but
    // digits being typed are kept as entered (0.5, "12.").
    const Case cases[] = {
        {{"1", "2", "+", "3", "="}, "15", 15},
        {{"7", kBy, "2", "="}, "3.50", 3.5},
        {{"5", kBy, "0", "="}, "5", 5},
        {{"4", kTimes, "2", ".", "5", "="}, "10", 10},
        {{"9", "-", "4", "="}, "5", 5},
        {{"2", "+", "3", "+"}, "5", 5},           // the pending sum completed, waiting for the next operand
        {{"2", "+", kTimes, "3", "="}, "6", 6},   // the second operator replaces the first
        {{"2", "+", "3", "+", "4", "="}, "9", 9},
        {{"="}, "0", 0},
        {{"0", "0"}, "0", 0},
        {{"00"}, "00", 0},
        {{"5", "00"}, "500", 500},
        {{"."}, "0.", 0},
        {{".", "5", "."}, "0.5", 0.5},
        {{"7", kBack}, "0", 0},
        {{"1", "2", ".", "5", kBack}, "12.", 12},
        {{kBack}, "0", 0},
        {{"3", "-", "0", "=", "C", "8"}, "8", 8},
        {{"0", "-", "3", "=", kBack}, "-", 0},     // a lone minus sign reads as 0
    };
    for (const Case& c : cases) {
        // A new calculator for each case keeps a pending operator from leaking into the next
        // sequence.
        PosCalculatorSheet calculator(0, {});
        for (const QString& key : c.keys)
            calculator.press(key);
        EXPECT_EQ(calculator.display(), c.display) << c.keys.join(' ').toStdString();
        EXPECT_DOUBLE_EQ(calculator.value(), c.value) << c.keys.join(' ').toStdString();
    }
}

// The keys on screen drive the same actions: five rows of four.
TEST(PosCalculatorSheetTest, KeysOnScreen)
{
    PosCalculatorSheet calculator(0, {});
    EXPECT_EQ(calculator.findChildren<QPushButton*>().size(), 20);
    for (const char* name : {"calculatorKey1", "calculatorKeyPlus", "calculatorKey2", "calculatorKeyEquals"})
        calculator.findChild<QPushButton*>(name)->click();
    EXPECT_EQ(calculator.display(), "3");
}

// "OK" hands back the number shown without completing a pending operation, once; the close button hands back nothing.
TEST(PosCalculatorSheetTest, OkAndClose)
{
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    std::optional<double> answer;
    int calls = 0;
    bool done = false;
    launchDetached(openCalculatorInto(&parent, 0, &answer, &calls, &done));
    ASSERT_TRUE(waitUntil([] { return openCalculatorSheet() != nullptr; }));
    // The cast is unchecked and relies on open() making the calculator itself the sheet's content.
    auto* calculator = static_cast<PosCalculatorSheet*>(openCalculatorSheet()->content());
    for (const char* key : {"2", "+", "3", "OK"})
        calculator->press(key);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // 3 and not 5: the pending "2 +" is dropped.
    EXPECT_EQ(answer, std::optional<double>(3));
    EXPECT_EQ(calls, 1);

    // Without this reset the later wait on `done` would succeed at once. `answer` still holds 3
    // here, so finding it empty afterwards proves that the second opening wrote its own result.
    done = false;
    launchDetached(openCalculatorInto(&parent, 40, &answer, &calls, &done));
    ASSERT_TRUE(waitUntil([] { return openCalculatorSheet() != nullptr; }));
    openCalculatorSheet()->findChild<QToolButton*>("calculatorCloseButton")->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(calls, 1);
    flushEvents();
}
