/*
 * Routes Qt messages into one static list, emptied when a capture starts and when it ends; all
 * instances share it, so a nested capture discards the outer one's lines.
 */
#include "support/console_capture.h"

namespace {

QStringList& captured()
{
    static QStringList lines;
    return lines;
}

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured().append(message);
}

} // namespace

ConsoleCapture::ConsoleCapture()
    : m_previous(qInstallMessageHandler(collect))
{
    captured().clear();
}

ConsoleCapture::~ConsoleCapture()
{
    qInstallMessageHandler(m_previous);
    captured().clear();
}

const QStringList& ConsoleCapture::lines() const
{
    return captured();
}
