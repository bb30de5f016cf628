/*
 * `show` queues an insertion on the event loop, and `insertPending` then builds the layer, hands
 * it to the root stack's overlay and starts the fade. `hide` fades the layer out and leaves its
 * removal to a second timer. What a call does depends on three things: the pending flag, the entry
 * pointer and whether the removal timer is running.
 */
#include "ui/loader_service.h"

#include "core/utils/singleton_registry.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/circular_progress.h"
#include "ui/navigation_stack.h"
#include "ui/navigator_key.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A barrier that takes every press and key while the spinner is up.
class SpinnerLayer final : public QWidget {
public:
    explicit SpinnerLayer(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("coreLoaderOverlay"));
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new CircularProgress(40, 4, this), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.45 * 255)));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
    void keyPressEvent(QKeyEvent* event) override { event->accept(); }
    // Answering false keeps Tab from moving the focus to a widget under the spinner.
    bool focusNextPrevChild(bool) override { return false; }
};

} // namespace

LoaderService::LoaderService()
{
    // A time-out goes through `hide`, so it fades out like an explicit call.
    connect(&m_autoHide, &ClockTimer::timeout, this, &LoaderService::hide);
    connect(&m_removal, &ClockTimer::timeout, this, &LoaderService::removeEntry);
}

LoaderService& LoaderService::instance()
{
    return processInstance<LoaderService>();
}

void LoaderService::show(std::optional<std::chrono::milliseconds> timeout)
{
    if (m_entry && m_removal.isActive()) {
        // Shown again while fading out: keep the entry.
        m_removal.stop();
        fadeTo(1.0);
        restartAutoHide(timeout);
        return;
    }
    if (!m_entry && !m_pending) {
        m_pending = true;
        m_pendingTimeout = timeout;
        // Show, hide, show within one turn queues two calls: the first inserts and clears the
        // flag, the second finds it cleared and returns.
        QTimer::singleShot(0, this, &LoaderService::insertPending);
        return;
    }
    restartAutoHide(timeout);
}

void LoaderService::hide()
{
    m_autoHide.stop();
    m_pending = false;
    // A second `hide` during the fade-out must not restart the fade or push the removal back.
    if (!m_entry || m_removal.isActive())
        return;
    fadeTo(0.0);
    // The removal waits 300 ms and the fade takes 260, so the layer goes once it is invisible.
    m_removal.start(kRemovalDelay);
}

void LoaderService::insertPending()
{
    if (!m_pending)
        return;
    m_pending = false;
    NavigationStack* root = AppGlobals::navigatorKey().currentState();
    if (root == nullptr) {
        // No window yet: nothing is shown and nothing will hide it later.
        m_autoHide.stop();
        return;
    }
    auto* layer = new SpinnerLayer;
    m_opacity = new QGraphicsOpacityEffect(layer);
    m_opacity->setOpacity(0.0);
    layer->setGraphicsEffect(m_opacity);
    // The effect and the animation belong to the layer and die with it; the QPointer members then
    // read null.
    m_fade = new QPropertyAnimation(m_opacity, "opacity", layer);
    m_fade->setDuration(static_cast<int>(kFadeDuration.count()));
    m_entry = layer;
    root->overlay().insert(layer, AppOverlay::Placement::fill);
    layer->setFocus();
    fadeTo(1.0);
    restartAutoHide(m_pendingTimeout);
}

void LoaderService::restartAutoHide(std::optional<std::chrono::milliseconds> timeout)
{
    m_autoHide.start(timeout.value_or(kDefaultTimeout));
}

void LoaderService::fadeTo(qreal opacity)
{
    if (!m_fade)
        return;
    m_fade->stop();
    // Starting from the current opacity avoids a jump: a `show` at 0.4 during the fade-out goes
    // from 0.4 to 1.0.
    m_fade->setStartValue(m_opacity->opacity());
    m_fade->setEndValue(opacity);
    m_fade->start();
}

void LoaderService::removeEntry()
{
    // The pointer is cleared before the discard, so the next `show` builds a new layer.
    AppOverlay::discard(std::exchange(m_entry, nullptr));
}
