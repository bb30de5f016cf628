#pragma once

#include "core/platform/file_dialogs.h"

#include <vector>

// Stands in for the platform's file dialogs: answers each call as scripted and
// keeps what it was asked.
class ScriptedFileDialogs final : public FileDialogs {
public:
    struct SaveRequest {
        QString title;
        QString proposedName;
        QString extension;
    };

    // Installs a new one as the program's file dialogs, which own it.
    static ScriptedFileDialogs* install();

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, QString extension) override;
    QCoro::Task<std::optional<QString>> openFile(QString extension) override;

    std::optional<QString> saveAnswer; // none: the user cancels
    std::optional<QString> openAnswer; // none: the user cancels
    bool failSave = false;             // the dialog cannot be shown
    bool failOpen = false;
    std::vector<SaveRequest> saveRequests;
    std::vector<QString> openRequests; // the extensions asked for
};
