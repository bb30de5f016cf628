#pragma once

#include <QFile>
#include <QIODevice>

#include <functional>

// Writes a text over a file that may already hold it: the bytes are compared
// with the file's as they come, and nothing is written while they are equal.
// At the first difference the target is opened and takes the equal part, read
// back from the file, then the rest of the text. A text equal to the file's
// (a stock unchanged since it was last kept) then costs a read of the file,
// which is usually in memory, instead of a whole write to disk that commits
// made meanwhile would wait behind.
class TextChangeWriter final : public QIODevice {
public:
    // `openTarget` gives the device the text goes to once it differs, or
    // nullptr when it cannot be opened (the write then fails). An empty
    // `heldPath` stands for no file: every text differs.
    TextChangeWriter(const QString& heldPath, std::function<QIODevice*()> openTarget);

    // Opens the held file for comparing and this device for writing.
    bool start();
    // After the whole text: a held file longer than the text differs too.
    // False when the target could not take the text.
    bool finish();
    // Whether the text differed from the held file (the target has it).
    bool changed() const { return m_target != nullptr; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    // Opens the target and gives it the bytes found equal so far.
    bool diverge();

    QFile m_held;
    std::function<QIODevice*()> m_openTarget;
    QIODevice* m_target = nullptr;
    // Bytes of the text found equal to the held file's.
    qint64 m_same = 0;
    // The target missed bytes: nothing more is taken.
    bool m_failed = false;
    QByteArray m_piece;
};
