/*
 * Runs one asynchronous write in a fixed order: busy on, loader shown, step awaited, loader
 * released, reload, feedback, and busy off last.
 */
#include "widgets/screen_work_runner.h"

#include "ui/app_feedback_service.h"
#include "widgets/loader_guard.h"

#include <QPointer>
#include <QWidget>

ScreenWorkRunner::ScreenWorkRunner(QWidget* screen, std::function<void(bool)> setBusy)
    : m_screen(screen)
    , m_setBusy(std::move(setBusy))
{
}

// False covers three outcomes that the caller cannot tell apart: a refusal, a caught error and a
// closed screen.
QCoro::Task<bool> ScreenWorkRunner::run(ScreenWork work)
{
    // The runner lives in its screen: after the await only these locals are safe.
    QPointer<QWidget> screen(m_screen);
    const std::function<void(bool)> setBusy = m_setBusy;
    if (setBusy)
        setBusy(true);
    LoaderGuard loader(screen, work.busyText);
    bool done = false;
    try {
        done = co_await work.step();
    } catch (const std::exception& error) {
        // Shown to the user as the error's own message.
        loader.release();
        if (screen) {
            AppFeedbackService::instance().showError(screen, error);
            if (setBusy)
                setBusy(false);
        }
        co_return false;
    }
    // Released before the screen check, so the loader ends even when the screen has gone, and
    // before the reload and the feedback start.
    loader.release();
    if (!screen)
        co_return false;
    if (done && work.reload)
        work.reload();
    AppFeedbackService& feedback = AppFeedbackService::instance();
    if (done)
        feedback.showSuccess(screen, work.successText);
    else
        feedback.showToast(screen, work.refusalText, work.refusalType);
    if (setBusy)
        setBusy(false);
    co_return done;
}
