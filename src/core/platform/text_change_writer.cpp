/*
 * Compares incoming text with the held file piece by piece and opens the target only once they
 * differ or no held file can be read. start() comes first, then the writes, then finish(), which
 * catches a held file with bytes left over. diverge() switches from comparing to writing.
 */
#include "core/platform/text_change_writer.h"

#include <algorithm>
#include <cstring>

TextChangeWriter::TextChangeWriter(const QString& heldPath, std::function<QIODevice*()> openTarget)
    : m_held(heldPath), m_openTarget(std::move(openTarget))
{
}

bool TextChangeWriter::start()
{
    // No held file, or one that cannot be read: different from the start.
    const bool held = !m_held.fileName().isEmpty() && m_held.open(QIODevice::ReadOnly);
    if (!held && !diverge())
        return false;
    return open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool TextChangeWriter::finish()
{
    if (!m_target && !m_held.atEnd())
        diverge();
    return !m_failed;
}

qint64 TextChangeWriter::readData(char*, qint64)
{
    return -1;
}

qint64 TextChangeWriter::writeData(const char* data, qint64 length)
{
    if (m_failed)
        return -1;
    if (!m_target) {
        m_piece.resize(length);
        // m_same grows by whole equal pieces only. With pieces of 100 bytes and a first difference
        // at byte 250, diverge() copies 200 bytes from the held file and the third piece is then
        // written in full.
        if (m_held.read(m_piece.data(), length) == length && std::memcmp(m_piece.constData(), data, length) == 0) {
            m_same += length;
            return length;
        }
        if (!diverge())
            return -1;
    }
    const qint64 written = m_target->write(data, length);
    m_failed = written != length;
    return written;
}

bool TextChangeWriter::diverge()
{
    m_target = m_openTarget();
    m_failed = !m_target;
    if (m_failed)
        return false;
    constexpr qint64 kCopyPiece = qint64{1} << 20;
    bool copied = m_same == 0 || m_held.seek(0);
    for (qint64 left = m_same; copied && left > 0;) {
        const QByteArray piece = m_held.read(std::min(left, kCopyPiece));
        copied = !piece.isEmpty() && m_target->write(piece) == piece.size();
        left -= piece.size();
    }
    m_held.close();
    m_piece = QByteArray();
    m_failed = !copied;
    return copied;
}
