#pragma once

#include "core/platform/file_dialogs.h"

// The file dialogs of the desktop (the native ones where the platform has
// them), opened without a nested event loop: each call resumes when the user
// closes its dialog.
class WidgetFileDialogs final : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, QString extension) override;
    QCoro::Task<std::optional<QString>> openFile(QString extension) override;
};
