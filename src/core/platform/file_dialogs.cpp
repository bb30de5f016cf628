#include "core/platform/file_dialogs.h"

#include "core/utils/singleton_registry.h"

#include <stdexcept>

namespace {

struct InstalledFileDialogs {
    std::unique_ptr<FileDialogs> dialogs;
};

InstalledFileDialogs& slot()
{
    return processInstance<InstalledFileDialogs>();
}

} // namespace

FileDialogs& FileDialogs::installed()
{
    if (!slot().dialogs)
        throw std::runtime_error("FILE_DIALOGS_UNAVAILABLE");
    return *slot().dialogs;
}

void FileDialogs::install(std::unique_ptr<FileDialogs> dialogs)
{
    slot().dialogs = std::move(dialogs);
}
