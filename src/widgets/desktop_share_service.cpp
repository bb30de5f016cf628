/*
 * Writes the bytes under a cleaned name into a temporary folder made on first use, then passes the
 * path to the opener; each failing step throws its own code.
 */
#include "widgets/desktop_share_service.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <stdexcept>

DesktopShareService::DesktopShareService(OpenFile open) : m_open(std::move(open))
{
    if (!m_open)
        m_open = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

QString DesktopShareService::safeFileName(const QString& fileName)
{
    // "../a b.pdf" becomes ".._a_b.pdf", then "_a_b.pdf" once the leading dots are gone.
    static const QRegularExpression unsafeRun(QStringLiteral("[^A-Za-z0-9_.-]+"));
    QString name = fileName;
    name.replace(unsafeRun, QStringLiteral("_"));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("document") : name;
}

QCoro::Task<> DesktopShareService::share(QByteArray bytes, QString fileName)
{
    if (!m_folder) {
        auto folder = std::make_unique<QTemporaryDir>();
        // Stored only when valid, so a failed attempt is tried again at the next share.
        if (!folder->isValid())
            throw std::runtime_error("SHARE_FOLDER_UNAVAILABLE");
        m_folder = std::move(folder);
    }
    const QString path = m_folder->filePath(safeFileName(fileName));
    QSaveFile file(path);
    // commit() puts the finished file in place and must precede opening it.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("SHARE_WRITE_FAILED");
    if (!m_open(path))
        throw std::runtime_error("SHARE_OPEN_FAILED");
    co_return;
}
