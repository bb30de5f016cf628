#pragma once

#include "core/platform/document_printer.h"

#include <QByteArray>
#include <QList>

// Stands in for the print dialog: each confirmed print is painted into a PDF
// kept in memory, so a test reads the printed pages back.
class RecordingDocumentPrinter final : public DocumentPrinter {
public:
    struct Job {
        QString jobName;
        QPageLayout layout;
        QByteArray pdf;
    };

    // Installs a new printer and returns it (owned by the installed slot).
    static RecordingDocumentPrinter& install();

    QCoro::Task<bool> print(QPageLayout layout, PaintPages paint, QString jobName) override;

    // False plays a user who cancels the dialog.
    bool confirms = true;
    QList<Job> jobs;
};
