/*
 * Answers file dialog requests at once from values the test sets beforehand, without opening a
 * window.
 */
#include "support/scripted_file_dialogs.h"

#include <memory>
#include <stdexcept>

ScriptedFileDialogs* ScriptedFileDialogs::install()
{
    auto dialogs = std::make_unique<ScriptedFileDialogs>();
    ScriptedFileDialogs* observer = dialogs.get();
    FileDialogs::install(std::move(dialogs));
    return observer;
}

QCoro::Task<std::optional<QString>> ScriptedFileDialogs::saveFile(QString title, QString proposedName,
                                                                   QString extension)
{
    // Recorded before the possible failure, so a refused request can be seen too.
    saveRequests.push_back({title, proposedName, extension});
    if (failSave)
        throw std::runtime_error("DIALOG_REFUSED");
    // The answer is copied, not used up: later calls get the same one until the test changes it.
    co_return std::optional<QString>(saveAnswer);
}

QCoro::Task<std::optional<QString>> ScriptedFileDialogs::openFile(QString extension)
{
    openRequests.push_back(extension);
    if (failOpen)
        throw std::runtime_error("DIALOG_REFUSED");
    co_return std::optional<QString>(openAnswer);
}
