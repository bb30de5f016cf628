#include "widgets/widget_file_dialogs.h"

#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QStandardPaths>

#include <memory>

namespace {

// Deleted later: `finished` is still being delivered when the caller resumes.
struct FileDialogDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using DialogPtr = std::unique_ptr<QFileDialog, FileDialogDeleter>;

// Owned here and without a parent window, so nothing else can delete it while
// the caller waits; without a parent the dialog is modal for the application.
DialogPtr newDialog(const QString& title, const QString& extension)
{
    DialogPtr dialog(new QFileDialog(nullptr, title));
    // Backups are the user's documents: the dialog opens where those live.
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->setNameFilter(QStringLiteral("JSON (*.%1)").arg(extension));
    dialog->setDefaultSuffix(extension);
    return dialog;
}

QCoro::Task<std::optional<QString>> chosenFile(DialogPtr dialog)
{
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QFileDialog::finished);
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.front();
}

} // namespace

QCoro::Task<std::optional<QString>> WidgetFileDialogs::saveFile(QString title, QString proposedName, QString extension)
{
    DialogPtr dialog = newDialog(title, extension);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(proposedName);
    co_return co_await chosenFile(std::move(dialog));
}

QCoro::Task<std::optional<QString>> WidgetFileDialogs::openFile(QString extension)
{
    DialogPtr dialog = newDialog(QString(), extension);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await chosenFile(std::move(dialog));
}
