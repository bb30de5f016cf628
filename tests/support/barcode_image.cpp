/*
 * Turns text into black and white barcode images with ZXing and composes such images on white
 * backgrounds with QPainter.
 */
#include "support/barcode_image.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QPainter>

namespace testsupport {

QImage barcodeImage(BarcodeKind kind, const QString& text, int width, int height)
{
    const ZXing::BarcodeFormat format = kind == BarcodeKind::ean13     ? ZXing::BarcodeFormat::EAN13
                                        : kind == BarcodeKind::code128 ? ZXing::BarcodeFormat::Code128
                                                                       : ZXing::BarcodeFormat::QRCode;
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(format).setMargin(10).encode(text.toStdString(), width, height);
    // Sized from the matrix, not from the requested width and height, so the loops below stay
    // inside both.
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < matrix.width(); ++x)
            line[x] = matrix.get(x, y) ? 0 : 255;
    }
    return image;
}

QImage sideBySide(const QImage& left, const QImage& right)
{
    // Images 100 and 60 pixels wide give a picture of 200, with the second starting at 140. Both
    // are aligned at the top.
    QImage both(left.width() + 40 + right.width(), std::max(left.height(), right.height()), QImage::Format_Grayscale8);
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width() + 40, 0, right);
    return both;
}

QImage centredIn(const QImage& image, QSize size)
{
    QImage frame(size, QImage::Format_RGB32);
    frame.fill(Qt::white);
    QPainter painter(&frame);
    // An image 100 wide in a frame of 300 starts at 100. One larger than the frame gets a negative
    // offset and is cropped.
    painter.drawImage((size.width() - image.width()) / 2, (size.height() - image.height()) / 2, image);
    return frame;
}

} // namespace testsupport
