#pragma once

#include <QImage>
#include <QString>

#include <optional>
#include <vector>

// The barcodes found in one camera frame, in the order the reader gives
// them; a barcode whose content is not text has no value.
using BarcodeCapture = std::vector<std::optional<QString>>;

// Reads every barcode format in one image. Stateless and safe to call from
// any thread.
class BarcodeDecoder final {
public:
    // The image is read as 8-bit grey; a null image gives an empty capture.
    static BarcodeCapture decode(const QImage& image);
};
