/*
 * Hooks Qt's message output for one scope and puts the saved handler back afterwards, so nested
 * instances must be destroyed in reverse order of creation.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects console lines (qDebug/qInfo/qWarning) while alive.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const QStringList& lines() const;
    bool contains(const QString& line) const { return lines().contains(line); }

private:
    QtMessageHandler m_previous;
};
