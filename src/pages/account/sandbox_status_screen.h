#pragma once

#include "services/sandbox_status.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class BusyLayer;
class CompactTiravendHeader;
class QVBoxLayout;

// What the two demo screens share: the demo status as last read, the busy
// layer, and the runner of a demo operation (busy, the call, the status read
// again). The screen draws the status; nothing touches it once it is closed.
class SandboxStatusScreen : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SandboxStatusScreen)

public:
    ~SandboxStatusScreen() override;

    bool isBusy() const { return m_busy; }
    // A status has been read and it says demo mode is on.
    bool isInDemo() const { return m_status.has_value() && m_status->active; }

    // Reads the status and draws it.
    QCoro::Task<> readStatus();

protected:
    explicit SandboxStatusScreen(QWidget* parent);

    // Draws the status just read.
    virtual void showStatus() = 0;
    // Asks `text` under `title` with "Annuler" and `accept`; false while busy,
    // when declined, or when the screen has gone meanwhile.
    QCoro::Task<bool> confirmWhileIdle(QString title, QString text, QString accept);
    // Busy, `call`, the status read again, not busy. A failure of the call
    // clears busy and reaches the caller. False when the screen has gone.
    QCoro::Task<bool> runSandboxCall(std::function<QCoro::Task<>()> call);
    void setBusy(bool busy);
    // Puts `header` at the top of the column, in the place of the one before.
    void placeHeader(CompactTiravendHeader* header);

    std::optional<SandboxStatus> m_status;
    // Created by the screen: its content column, the header on top of it.
    QVBoxLayout* m_column = nullptr;
    CompactTiravendHeader* m_header = nullptr;
    // Created by the screen over the part it covers.
    BusyLayer* m_busyLayer = nullptr;

private:
    bool m_busy = false;
};
