#pragma once

#include <QImage>
#include <QString>

// Barcode pictures drawn with the barcode library's writer, on white, for
// the decoder's tests and benchmarks.
namespace testsupport {

enum class BarcodeKind { ean13, code128, qr };

QImage barcodeImage(BarcodeKind kind, const QString& text, int width, int height);
// The images placed left to right on one white picture, 40 pixels apart.
QImage sideBySide(const QImage& left, const QImage& right);
// The image centred on a white frame of `size`.
QImage centredIn(const QImage& image, QSize size);

} // namespace testsupport
