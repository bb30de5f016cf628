/*
 * Chains a canvas to a PDF writer, the writer to a buffer and the buffer to a byte array, then
 * takes the chain down in that order and corrects the page boxes in the finished bytes.
 */
#include "core/pdf/pdf_bytes_writer.h"

#include <QPageSize>
#include <QRegularExpression>

#include <stdexcept>

PdfBytesWriter::PdfBytesWriter() : m_buffer(&m_bytes)
{
    m_buffer.open(QIODevice::WriteOnly);
    m_writer = std::make_unique<QPdfWriter>(&m_buffer);
    m_writer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    m_canvas = std::make_unique<PdfCanvas>(*m_writer);
}

QByteArray PdfBytesWriter::finish()
{
    m_canvas->finish();
    // The canvas refers to the writer and the writer to the buffer, so each goes before what it
    // uses.
    m_canvas.reset();
    m_writer.reset();
    m_buffer.close();
    writeExactPageBoxes(m_bytes);
    return m_bytes;
}

void PdfBytesWriter::writeExactPageBoxes(QByteArray& pdf)
{
    static const QByteArray kOpening = QByteArrayLiteral("/MediaBox [0 0 ");
    // Not shared between calls: documents are written on several threads at once.
    const QRegularExpression kWholeBox(QStringLiteral(R"(^/MediaBox \[0 0 (\d+)\.000000 (\d+)\.000000\]$)"));
    for (qsizetype at = pdf.indexOf(kOpening); at >= 0; at = pdf.indexOf(kOpening, at + 1)) {
        const qsizetype end = pdf.indexOf(']', at);
        if (end < 0)
            return;
        const auto found = kWholeBox.match(QString::fromLatin1(pdf.mid(at, end - at + 1)));
        if (!found.hasMatch())
            continue;
        const int width = found.captured(1).toInt();
        const int height = found.captured(2).toInt();
        const bool landscape = width > height;
        const QSize portrait = landscape ? QSize(height, width) : QSize(width, height);
        const QPageSize::PageSizeId id = QPageSize::id(portrait, QPageSize::FuzzyMatch);
        if (id == QPageSize::Custom)
            continue;
        QSizeF exact = QPageSize::size(id, QPageSize::Millimeter) * 72.0 / 25.4;
        if (landscape)
            exact.transpose();
        // The fuzzy match accepts sizes a few points off; only one that rounds to the very numbers
        // in the file may replace them.
        if (qRound(exact.width()) != width || qRound(exact.height()) != height)
            continue;
        const qsizetype length = end - at + 1;
        // For A4, 842 - 841.89 gives "[0 0.11 595.28 842": the top edge stays at 842 and the
        // difference comes off the foot.
        QByteArray replacement = QByteArrayLiteral("/MediaBox [0 ") + QByteArray::number(height - exact.height(), 'f', 2) +
                                 ' ' + QByteArray::number(exact.width(), 'f', 2) + ' ' + QByteArray::number(height);
        if (replacement.size() + 1 > length)
            continue;
        // Spaces before the bracket make up the length: for A4, 28 characters are padded to 36,
        // and the bracket makes the original 37.
        replacement = replacement.leftJustified(length - 1, ' ') + ']';
        pdf.replace(at, length, replacement);
    }
}
