#include "core/platform/paced_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PacedFile::PacedFile(const QString& path, qint64 step)
    : QFile(path), m_step(step)
{
}

qint64 PacedFile::writeData(const char* data, qint64 length)
{
    const qint64 written = QFile::writeData(data, length);
    if (written > 0) {
        m_unsent += written;
        if (m_unsent >= m_step)
            sendStep();
    }
    return written;
}

void PacedFile::sendStep()
{
    // The buffered bytes reach the system first; a failed flush or sync shows
    // again at the caller's own flush and sync.
    if (!flush() || ::fdatasync(handle()) != 0)
        return;
    m_unsent = 0;
    ++m_stepsSent;
}

bool PacedFile::removeInSteps(const QString& path, qint64 step)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    struct stat info {};
    // A file with another name is still someone's value: only this name goes.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_nlink == 1) {
        for (off_t length = info.st_size - step; length > 0; length -= step) {
            if (::ftruncate(fd, length) != 0 || ::fdatasync(fd) != 0)
                break;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}
