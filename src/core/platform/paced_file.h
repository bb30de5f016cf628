#pragma once

#include <QFile>

// A file written to disk in steps as its bytes come, instead of all at once
// when it is flushed: a large text (a year of movements) written in one go
// leaves hundreds of megabytes for the disk to take at the end, and every
// database commit made meanwhile waits behind them. Here, once `step` bytes
// have been written since the last step, they are made durable before more
// are taken. Sent without a sync, they would still sit in the disk's own
// cache, and a commit's sync empties that whole cache: a commit made while a
// large text is written then waits for at most one step.
class PacedFile final : public QFile {
public:
    static constexpr qint64 kWriteStep = qint64{1} << 20;
    static constexpr qint64 kRemoveStep = qint64{16} << 20;

    explicit PacedFile(const QString& path, qint64 step = kWriteStep);

    // How many steps have been made durable so far.
    int stepsSent() const { return m_stepsSent; }

    // Removes a file by giving its space back one step at a time, each on disk
    // before the next (a file system that discards freed blocks holds every
    // commit while it frees a large file at once). A file that has another
    // name keeps its bytes: only this name is removed. False when the name stays.
    static bool removeInSteps(const QString& path, qint64 step = kRemoveStep);

protected:
    qint64 writeData(const char* data, qint64 length) override;

private:
    void sendStep();

    qint64 m_step;
    // Bytes written since the last step.
    qint64 m_unsent = 0;
    int m_stepsSent = 0;
};
