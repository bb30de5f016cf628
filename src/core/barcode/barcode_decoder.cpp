#include "core/barcode/barcode_decoder.h"

#include <ZXing/ReadBarcode.h>

BarcodeCapture BarcodeDecoder::decode(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage grey = image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    BarcodeCapture capture;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        const std::string text = result.text();
        capture.push_back(text.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(text)));
    }
    return capture;
}
