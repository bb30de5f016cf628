/*
 * Plays the print dialog by running the caller's paint function on an in-memory PDF.
 */
#include "support/recording_document_printer.h"

#include <QBuffer>
#include <QPdfWriter>

RecordingDocumentPrinter& RecordingDocumentPrinter::install()
{
    auto printer = std::make_unique<RecordingDocumentPrinter>();
    RecordingDocumentPrinter& installed = *printer;
    DocumentPrinter::install(std::move(printer));
    return installed;
}

QCoro::Task<bool> RecordingDocumentPrinter::print(QPageLayout layout, PaintPages paint, QString jobName)
{
    // A cancelled print neither calls `paint` nor leaves a job.
    if (!confirms)
        co_return false;
    Job job{jobName, layout, {}};
    QBuffer buffer(&job.pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        // The scope ends the writer before the job is stored, since QPdfWriter completes the
        // document on destruction.
        QPdfWriter writer(&buffer);
        writer.setPageLayout(layout);
        paint(writer);
    }
    jobs.append(job);
    co_return true;
}
