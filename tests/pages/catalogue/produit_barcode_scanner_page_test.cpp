#include "pages/catalogue/produit_barcode_scanner_page.h"

#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/scripted_capture_source.h"
#include "support/timer_driver.h"
#include "ui/navigation_stack.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

using testsupport::flushEvents;
using testsupport::waitUntil;

namespace {

QCoro::Task<> pushScannerPage(NavigationStack* stack, QWidget* page, std::shared_ptr<std::optional<QVariant>> result)
{
    *result = co_await stack->push(page);
}

class ScannerPageTest : public ::testing::Test {
protected:
    ScannerPageTest()
    {
        window.resize(1280, 800);
        window.show();
        window.navigator()->setHome(new QWidget);
    }

    ProduitBarcodeScannerPage* open(bool cameraFails = false)
    {
        auto source = std::make_unique<ScriptedCaptureSource>(&calls, cameraFails);
        this->source = source.get();
        page = new ProduitBarcodeScannerPage(std::move(source));
        launchDetached(pushScannerPage(window.navigator(), page, result));
        flushEvents();
        return page;
    }

    static QDialog* manualDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == ProduitBarcodeScannerPage::kManualDialogName && widget->isVisible())
                return static_cast<QDialog*>(widget);
        return nullptr;
    }

    // Opens "Saisir", types `text` and presses the button of `role`.
    void typeCode(const QString& text, QDialogButtonBox::ButtonRole role = QDialogButtonBox::AcceptRole)
    {
        page->findChild<QPushButton*>("manualInputButton")->click();
        ASSERT_TRUE(waitUntil([] { return manualDialog() != nullptr; }));
        QDialog* dialog = manualDialog();
        dialog->findChild<QLineEdit*>("barcodeField")->setText(text);
        for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
            if (dialog->findChild<QDialogButtonBox*>()->buttonRole(button) == role)
                button->click();
        flushEvents();
    }

    bool stillOpen() const { return window.navigator()->currentPage() == page && !result->has_value(); }

    MainWindow window;
    ScriptedCaptureSource::Calls calls;
    ScriptedCaptureSource* source = nullptr;
    ProduitBarcodeScannerPage* page = nullptr;
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
};

} // namespace

// The first barcode without a usable value is skipped; the next one comes back without its space, case kept.
TEST_F(ScannerPageTest, CaptureGivesTheFirstUsableCode)
{
    open();
    EXPECT_EQ(calls.starts, 1);
    source->deliver({std::nullopt, QStringLiteral("   ")});
    EXPECT_TRUE(stillOpen());
    source->deliver({std::nullopt, QStringLiteral("12 34"), QStringLiteral("99")});
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ(result->value().toString(), "1234");
}

// A second capture (the camera repeats a code after 250 ms) is ignored once a code was taken.
TEST_F(ScannerPageTest, OneResultPerScan)
{
    open();
    int pops = 0;
    QObject::connect(window.navigator(), &NavigationStack::navigationEvent, page, [&](NavigationEvent event) {
        if (event == NavigationEvent::popped)
            ++pops;
    });
    source->deliver({QStringLiteral("abc 12")});
    EXPECT_TRUE(page->isHandled());
    source->deliver({QStringLiteral("abc 12")});
    source->deliver({QStringLiteral("other")});
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ(result->value().toString(), "abc12");
    EXPECT_LE(pops, 1);
}

// Codes over 256 characters are not barcodes: the capture moves on to the next value.
TEST_F(ScannerPageTest, OverlongCaptureIsIgnored)
{
    open();
    source->deliver({QString(257, QLatin1Char('7'))});
    EXPECT_TRUE(stillOpen());
    EXPECT_FALSE(page->isHandled());
    source->deliver({QString(257, QLatin1Char('7')), QString(256, QLatin1Char('8'))});
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ(result->value().toString(), QString(256, QLatin1Char('8')));
}

// "Scanner a nouveau" clears the taken code so that the next capture counts; the panel shows the code.
TEST_F(ScannerPageTest, ScanAgainClearsTheTakenCode)
{
    open();
    auto* help = page->findChild<QLabel*>("scannerHelpText");
    EXPECT_EQ(help->text(), "Le code sera enregistre dans la fiche produit. Vous pouvez aussi le saisir manuellement.");
    // Taken while not on top of the stack: the flag and the panel change, nothing is popped.
    auto* other = new QWidget;
    launchDetached(window.navigator()->push(other));
    flushEvents();
    page->_onDetect({QStringLiteral("55")});
    EXPECT_TRUE(page->isHandled());
    EXPECT_EQ(help->text(), "Code detecte : 55");
    page->findChild<QPushButton*>("scanAgainButton")->click();
    EXPECT_FALSE(page->isHandled());
    EXPECT_TRUE(page->lastCode().isEmpty());
    EXPECT_EQ(help->text(), "Le code sera enregistre dans la fiche produit. Vous pouvez aussi le saisir manuellement.");
}

// Manual entry: blanks, "Annuler" and an over-long code keep the screen; digit groups come back joined.
TEST_F(ScannerPageTest, ManualEntry)
{
    open();
    typeCode("   ");
    EXPECT_TRUE(stillOpen());
    typeCode("123 456", QDialogButtonBox::RejectRole);
    EXPECT_TRUE(stillOpen());

    typeCode(QString(300, QLatin1Char('1')));
    QDialog* dialog = manualDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QLabel*>("barcodeTooLong")->isVisible());
    dialog->reject();
    flushEvents();
    EXPECT_TRUE(stillOpen());

    typeCode("123 456 ab");
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ(result->value().toString(), "123456ab");
}

// The back button gives the caller nothing; leaving stops the camera.
TEST_F(ScannerPageTest, BackGivesNothing)
{
    open();
    page->findChild<QPushButton*>("backButton")->click();
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_FALSE(result->value().isValid());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(calls.stops, 1);
}

// Without a camera the panel stays and "Saisir" works; torch and camera switch reach the source.
TEST_F(ScannerPageTest, WithoutCameraTheCodeCanBeTyped)
{
    open(true);
    EXPECT_TRUE(page->cameraFailed());
    EXPECT_TRUE(page->findChild<QWidget*>("scannerHelpPanel")->isVisible());
    page->findChild<QPushButton*>("torchButton")->click();
    page->findChild<QPushButton*>("switchCameraButton")->click();
    EXPECT_EQ(calls.torchToggles, 1);
    EXPECT_EQ(calls.cameraSwitches, 1);
    typeCode("Ab 9");
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ(result->value().toString(), "Ab9");
}

// The screen built with the device's camera opens under offscreen (no camera there) and "Saisir" works.
TEST_F(ScannerPageTest, DefaultCameraScreenOpensWithoutCamera)
{
    page = new ProduitBarcodeScannerPage;
    launchDetached(pushScannerPage(window.navigator(), page, result));
    flushEvents();
    EXPECT_TRUE(page->cameraFailed());
    typeCode("77 88");
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ(result->value().toString(), "7788");
}
