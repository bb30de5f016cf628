#include "core/barcode/barcode_decoder.h"
#include "core/barcode/barcode_repeat_gate.h"

#include "support/barcode_image.h"

#include <gtest/gtest.h>

using testsupport::BarcodeKind;
using testsupport::barcodeImage;

namespace {

std::vector<QString> texts(const BarcodeCapture& capture)
{
    std::vector<QString> out;
    for (const std::optional<QString>& text : capture)
        out.push_back(text.value_or(QStringLiteral("<none>")));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Linear and matrix codes read back to their texts, in colour or grey; a blank picture reads nothing.
TEST(BarcodeDecoderTest, ReadsTheCodesOfOneImage)
{
    struct Case {
        BarcodeKind kind;
        QString text;
    };
    for (const Case& c : {Case{BarcodeKind::ean13, "5901234123457"}, Case{BarcodeKind::code128, "AB-12 cd"},
                          Case{BarcodeKind::qr, "produit 42"}}) {
        SCOPED_TRACE(c.text.toStdString());
        const QImage image = barcodeImage(c.kind, c.text, 400, c.kind == BarcodeKind::qr ? 400 : 160);
        EXPECT_EQ(texts(BarcodeDecoder::decode(image)), std::vector<QString>{c.text});
        EXPECT_EQ(texts(BarcodeDecoder::decode(image.convertToFormat(QImage::Format_RGB32))), std::vector<QString>{c.text});
    }

    QImage blank(640, 480, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(BarcodeDecoder::decode(blank).empty());
    EXPECT_TRUE(BarcodeDecoder::decode(QImage()).empty());
}

// Two codes in one picture give both; a wide linear code in a camera-sized frame reads once (and does not abort the reader).
TEST(BarcodeDecoderTest, TwoCodesInOneImageGiveBoth)
{
    const QImage matrices = testsupport::sideBySide(barcodeImage(BarcodeKind::qr, "premier", 300, 300),
                                                    barcodeImage(BarcodeKind::qr, "second", 300, 300));
    EXPECT_EQ(texts(BarcodeDecoder::decode(matrices)), (std::vector<QString>{"premier", "second"}));
    const QImage mixed = testsupport::sideBySide(barcodeImage(BarcodeKind::ean13, "5901234123457", 420, 180),
                                                 barcodeImage(BarcodeKind::qr, "second", 300, 300));
    EXPECT_EQ(texts(BarcodeDecoder::decode(mixed)), (std::vector<QString>{"5901234123457", "second"}));
    const QImage frame = testsupport::centredIn(barcodeImage(BarcodeKind::ean13, "5901234123457", 420, 180), QSize(1280, 720));
    EXPECT_EQ(texts(BarcodeDecoder::decode(frame)), std::vector<QString>{"5901234123457"});
}

// The same capture passes once per 250 ms; another capture passes at once.
TEST(BarcodeRepeatGateTest, SameCaptureOncePerInterval)
{
    BarcodeRepeatGate gate;
    EXPECT_TRUE(gate.admit("123", 1000));
    EXPECT_FALSE(gate.admit("123", 1100));
    EXPECT_FALSE(gate.admit("123", 1249));
    EXPECT_TRUE(gate.admit("123", 1250));
    EXPECT_TRUE(gate.admit("456", 1260));
    EXPECT_TRUE(gate.admit("123", 1270));
}
