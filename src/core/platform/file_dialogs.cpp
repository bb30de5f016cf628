/*
 * Holds the file dialogs in a single owning slot for the whole process, which install fills or
 * replaces and installed() reads.
 */
#include "core/platform/file_dialogs.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

namespace {

struct InstalledFileDialogs {
    std::unique_ptr<FileDialogs> dialogs;
};

InstalledFileDialogs& installedDialogsSlot()
{
    return processInstance<InstalledFileDialogs>();
}

} // namespace

FileDialogs& FileDialogs::installed()
{
    // Checked at each call, since the slot starts out empty.
    if (!installedDialogsSlot().dialogs)
        throw std::runtime_error("FILE_DIALOGS_UNAVAILABLE");
    return *installedDialogsSlot().dialogs;
}

void FileDialogs::install(std::unique_ptr<FileDialogs> dialogs)
{
    installedDialogsSlot().dialogs = std::move(dialogs);
}
