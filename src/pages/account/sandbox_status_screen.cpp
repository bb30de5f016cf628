/*
 * Reads the demo status and runs demo operations as coroutines for the screens derived from it.
 * Each coroutine holds a QPointer to the screen and tests it after a suspension, since the widget
 * may be destroyed while it waits. The derived screen has to create the column and the busy layer
 * before these methods use them.
 */
#include "pages/account/sandbox_status_screen.h"

#include "services/sandbox_service.h"
#include "widgets/busy_layer.h"
#include "widgets/compact_tiravend_header.h"
#include "widgets/confirm_dialog.h"

#include <QPointer>
#include <QVBoxLayout>

SandboxStatusScreen::SandboxStatusScreen(QWidget* parent)
    : QWidget(parent)
{
}

SandboxStatusScreen::~SandboxStatusScreen() = default;

QCoro::Task<> SandboxStatusScreen::readStatus()
{
    QPointer<SandboxStatusScreen> self(this);
    const SandboxStatus status = co_await SandboxService::instance().status();
    if (!self)
        co_return;
    // isInDemo() answers from this value, so it is stored before the redraw.
    m_status = status;
    showStatus();
}

QCoro::Task<bool> SandboxStatusScreen::confirmWhileIdle(QString title, QString text, QString accept)
{
    if (m_busy)
        co_return false;
    QPointer<SandboxStatusScreen> self(this);
    const bool confirmed = co_await ConfirmDialog::ask(this, title, text, QStringLiteral("Annuler"), accept);
    co_return confirmed && self;
}

QCoro::Task<bool> SandboxStatusScreen::runSandboxCall(std::function<QCoro::Task<>()> call)
{
    QPointer<SandboxStatusScreen> self(this);
    setBusy(true);
    try {
        co_await call();
        // The status read sits inside the try, so its failure also clears busy and reaches the
        // caller.
        if (self)
            co_await readStatus();
    } catch (...) {
        // No message here: the caller reports the failure.
        if (self)
            setBusy(false);
        throw;
    }
    if (!self)
        co_return false;
    setBusy(false);
    co_return true;
}

void SandboxStatusScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_busyLayer->setBusy(busy);
}

void SandboxStatusScreen::placeHeader(CompactTiravendHeader* header)
{
    if (m_header != nullptr) {
        m_column->replaceWidget(m_header, header);
        // Out of the tree at once; deleted once any signal of its buttons has returned.
        m_header->setParent(nullptr);
        m_header->deleteLater();
    } else {
        m_column->insertWidget(0, header);
    }
    m_header = header;
}
