#include "core/barcode/barcode_decoder.h"

#include <ZXing/ReadBarcode.h>

namespace {

void readInto(BarcodeCapture& capture, const ZXing::ImageView& view, ZXing::BarcodeFormats formats, int maxSymbols)
{
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setMaxNumberOfSymbols(std::uint8_t(maxSymbols));
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        const std::string text = result.text();
        capture.push_back(text.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(text)));
    }
}

} // namespace

BarcodeCapture BarcodeDecoder::decode(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage grey = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    BarcodeCapture capture;
    readInto(capture, view, ZXing::BarcodeFormat::MatrixCodes, 255);
    // The installed reader aborts when it gathers several linear symbols of one
    // frame (a wide code found on many rows), so linear codes are read one per frame.
    readInto(capture, view, ZXing::BarcodeFormat::LinearCodes, 1);
    return capture;
}
