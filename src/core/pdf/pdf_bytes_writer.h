#pragma once

#include "core/pdf/pdf_canvas.h"

#include <QBuffer>
#include <QByteArray>
#include <QPdfWriter>

#include <memory>

// A PDF document written in memory: paint on `canvas()`, then `finish()`
// gives the bytes.
class PdfBytesWriter final {
public:
    PdfBytesWriter();
    Q_DISABLE_COPY_MOVE(PdfBytesWriter)

    PdfCanvas& canvas() { return *m_canvas; }
    // Throws "PDF_WRITE_FAILED" when the writer fails.
    QByteArray finish();

    // The writer stores page boxes in whole points (A4 as 595 × 842); this
    // writes the exact box of every standard size in their place (A4 as
    // 595.28 × 841.89), its top edge kept where the content is anchored.
    // The text keeps its length, so the cross-reference offsets stay valid.
    static void writeExactPageBoxes(QByteArray& pdf);

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<PdfCanvas> m_canvas;
};
